// The GTK 3 + WebKitGTK shell: its internal classes, shared by the files of shell/gtk/.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_shell.h"

namespace vistelo::gtk {

class GtkShell;

class ShellWindow final : public Window {
  public:
    // Main thread. Creates the toplevel and its web view and starts loading the page.
    ShellWindow(GtkShell& shell, const WindowRecord& record);
    ~ShellWindow() override;

    std::string label() const override { return record_.label; }

    Result<void> show() override;
    Result<void> hide() override;
    bool is_visible() const override;
    Result<void> set_focus() override;
    Result<void> minimize() override;
    Result<void> unminimize() override;
    bool is_minimized() const override { return minimized_; }
    Result<void> maximize() override;
    Result<void> unmaximize() override;
    bool is_maximized() const override;
    Result<void> set_fullscreen(bool on) override;
    bool is_fullscreen() const override;
    Result<void> set_always_on_top(bool on) override;
    bool is_always_on_top() const override { return above_; }
    Result<void> set_resizable(bool on) override;
    bool is_resizable() const override { return resizable_; }

    Result<Position> outer_position() const override;
    Result<Position> inner_position() const override { return outer_position(); }
    Result<Size> outer_size() const override;
    Result<Size> inner_size() const override { return outer_size(); }
    double scale_factor() const override;
    Result<void> set_size(Size size, Unit unit) override;
    Result<void> set_position(Position position, Unit unit) override;
    Result<void> set_min_size(std::optional<Size> size, Unit unit) override;
    Result<void> center() override;

    std::vector<Monitor> available_monitors() const override;
    std::optional<Monitor> primary_monitor() const override;
    std::optional<Monitor> current_monitor() const override;

    Result<void> set_title(const std::string& title) override;
    std::string title() const override;
    void set_background_color(Rgba color) override;

    Result<void> close() override;
    Result<void> destroy() override;
    std::uint64_t native_handle() const override;
    Result<void> reload() override;
    Result<void> set_webview_visible(bool visible) override;
    Result<void> try_suspend_webview(std::function<void(bool)> done) override;
    Result<void> resume_webview() override;

    // Main thread only, for the bridge and the shell.
    WebKitWebView* view() const { return view_; }
    GtkWindow* toplevel() const { return window_; }
    bool gone() const { return gone_; }
    void run_script(const std::string& script);
    void start_move_drag();
    void toggle_maximize();
    // The last button press on the page, for drags that the page starts after it.
    const GdkEvent* last_press() const { return last_press_; }
    void request_close();

  private:
    Result<void> on_main(std::function<void()> fn);
    template <class T>
    T query(std::function<T()> fn, T fallback) const;

    void build_edges(GtkWidget* overlay);
    void update_edges();
    void apply_hints();
    void reveal();
    // Main thread, revealed and not hidden: the window's place on the screen, logical.
    Position position_now() const;
    Position placement() const;  // logical position the revealed window takes
    Monitor monitor_of(GdkMonitor* monitor) const;

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_press(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_release(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer self);
    static void on_crash(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint,
                             guint, gpointer self);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
    static void on_scale(GObject*, GParamSpec*, gpointer self);

    void deliver_drop(GdkDragContext* context);
    bool side_button(GdkEventButton* event, const char* type);

    GtkShell& shell_;
    WindowRecord record_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::vector<GtkWidget*> edges_;
    GtkCssProvider* css_ = nullptr;
    GdkEvent* last_press_ = nullptr;

    std::atomic<bool> gone_{false};
    std::atomic<bool> revealed_{false};  // moved into place and managed by the window manager
    std::atomic<bool> hidden_{false};    // hidden after the reveal (tray)
    std::atomic<bool> mapped_{false};
    std::atomic<bool> minimized_{false}, maximized_{false}, fullscreen_{false}, above_{false};
    std::atomic<bool> resizable_{true};
    std::atomic<bool> pending_maximize_{false}, pending_fullscreen_{false};
    // Main thread: where a revealed window was sent while the window manager has not placed it
    // yet; until then the X server still reports the off-screen spot.
    std::optional<Position> placing_at_;  // logical

    mutable std::mutex mutex_;  // guards the fields below
    std::string title_;
    std::optional<Position> target_position_;  // logical; where the window goes when revealed
    std::optional<Size> min_size_;             // logical

    // Files dragged in from another program: the context they came with and their paths.
    GdkDragContext* drop_context_ = nullptr;
    std::vector<std::string> drop_paths_;
    bool drop_pending_ = false;
};

class GtkShell final : public AppShell {
  public:
    explicit GtkShell(ShellConfig config);
    ~GtkShell() override;

    // Main thread: the web context, the schemes and the configured windows; then setup.
    Result<void> build();
    int run_loop();

    bool post(std::function<void()> fn) override;
    void emit(const std::string& window, const std::string& event,
              const nlohmann::json& payload) override;
    Window* find(const std::string& label) override;
    Result<Window*> create_window(const WindowRecord& record) override;
    void exit(int code) override;

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    const ShellConfig& config() const { return config_; }
    WebKitWebContext* context() const { return context_; }
    bool automating() const { return automating_; }
    ShellWindow* window_of(WebKitWebView* view);
    // Main thread: a window's toplevel was destroyed.
    void forget(ShellWindow* window);
    bool window_event(ShellWindow& window, const WindowEvent& event);
    // The bridge script for a window.
    std::string bridge_script(const std::string& label) const;

  private:
    void register_schemes();
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);

    ShellConfig config_;
    std::thread::id main_thread_;
    WebKitWebContext* context_ = nullptr;
    bool automating_ = false;
    std::atomic<bool> alive_{true};
    std::atomic<bool> quit_{false};
    std::atomic<int> exit_code_{0};
    bool loop_running_ = false;

    mutable std::mutex mutex_;                           // guards windows_
    std::vector<std::unique_ptr<ShellWindow>> windows_;  // never removed: pointers stay valid
};

// The bridge's script-message handler for one view's content manager.
void attach_bridge(GtkShell& shell, ShellWindow& window, WebKitUserContentManager* manager);

// The shell's own operations the page calls (window, dialog, opener, clipboard, drag).
// `reply` receives the JSON result or an error text, once, on the main thread.
void run_page_op(GtkShell& shell, ShellWindow& window, const std::string& kind,
                 const std::string& op, const nlohmann::json& args,
                 std::function<void(Result<nlohmann::json>)> reply);

// The schemes of the web context: vistelo (embedded pages), asset (local files) and the
// application's own.
void install_schemes(GtkShell& shell, WebKitWebContext* context);

// Bytes of a data: URL (base64 or plain); none when malformed.
std::optional<std::string> data_url_bytes(const std::string& url);

}  // namespace vistelo::gtk

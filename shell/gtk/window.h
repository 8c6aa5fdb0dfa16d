// A toplevel window of the GTK shell: its visibility, geometry, title and life. The page inside
// it is the web view's job (web_view.h); a frameless window's borders and the files dropped on it
// are handled by resize_edges.h and file_drop.h.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_shell.h"

namespace vistelo::gtk {

class GtkShell;
class WebView;
class ResizeEdges;
class FileDrop;
class FirstPictureLayer;
class PagingPainter;
class MonitorCover;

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
    Result<void> show_first_picture(const FirstPicture& picture) override;
    void end_first_picture() override;
    Result<void> update_paging(std::uint64_t serial, std::optional<PagingPicture> picture,
                               std::optional<std::uint64_t> painted) override;

    // Main thread only, for the bridge and the shell.
    WebKitWebView* view() const;
    GtkWindow* toplevel() const { return window_; }
    bool gone() const { return gone_; }
    void run_script(const std::string& script);
    void start_move_drag();
    void toggle_maximize();
    // The last button press on the page, for drags that the page starts after it.
    const GdkEvent* last_press() const;
    // The page's own drag while one runs, else null.
    GdkDragContext* page_drag() const;
    void request_close();

  private:
    Result<void> on_main(std::function<void()> fn);
    template <class T>
    T query(std::function<T()> fn, T fallback) const;

    void update_edges();
    void apply_hints();
    void reveal();
    // Main thread, a covering window not shown yet: over the monitor of its placement, with the
    // keyboard focus.
    void cover();
    // Main thread, revealed and not hidden: the window's place on the screen, logical.
    Position position_now() const;
    Position placement() const;  // logical position the revealed window takes
    Monitor monitor_of(GdkMonitor* monitor) const;

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static void on_scale(GObject*, GParamSpec*, gpointer self);

    GtkShell& shell_;
    WindowRecord record_;
    GtkWindow* window_ = nullptr;
    std::unique_ptr<WebView> web_;
    std::unique_ptr<ResizeEdges> edges_;   // frameless windows only
    std::unique_ptr<FileDrop> drop_;       // windows that take dropped files only
    std::unique_ptr<MonitorCover> cover_;  // windows that cover a monitor only
    GtkOverlay* overlay_ = nullptr;        // the page and what lies above it
    // Main thread: the window's own picture while the page starts, and whether the page has
    // taken over (after which none is shown again).
    std::unique_ptr<FirstPictureLayer> first_picture_;
    bool first_picture_over_ = false;
    bool painted_early_ = false;             // the program's entry painted the launch picture
    std::unique_ptr<PagingPainter> paging_;  // main thread
    int configured_width_ = 0, configured_height_ = 0;  // main thread, the last configure's
    GtkCssProvider* css_ = nullptr;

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
};

}  // namespace vistelo::gtk

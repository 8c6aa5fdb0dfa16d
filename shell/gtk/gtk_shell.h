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
#include "shell/gtk/window.h"

namespace vistelo::gtk {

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
    guint settled_source_ = 0;  // main thread: the pending on_settled call

    mutable std::mutex mutex_;                           // guards windows_
    std::vector<std::unique_ptr<ShellWindow>> windows_;  // never removed: pointers stay valid
};

// The bridge's script-message handler for one view's content manager.
void attach_bridge(GtkShell& shell, ShellWindow& window, WebKitUserContentManager* manager);

// The shell's own operations the page calls (window, dialog, opener, clipboard, drag); page_ops.cpp
// routes each to its file. `reply` receives the JSON result or an error text, once, on the main
// thread.
void run_page_op(GtkShell& shell, ShellWindow& window, const std::string& kind,
                 const std::string& op, const nlohmann::json& args,
                 std::function<void(Result<nlohmann::json>)> reply);

// The schemes of the web context: vistelo (embedded pages), asset (local files) and the
// application's own.
void install_schemes(GtkShell& shell, WebKitWebContext* context);

}  // namespace vistelo::gtk

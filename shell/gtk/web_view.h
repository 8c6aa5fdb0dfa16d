// The page inside a shell window: the view with its own content manager (the bridge script and
// the message handler that knows the window's label), its settings, the rule that only our pages
// load in it, the reload after its web process ended, scripts run in the page, and the mouse
// input the page does not get by itself.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/app_shell.h"

namespace vistelo::gtk {

class GtkShell;
class ShellWindow;

class WebView {
  public:
    // Main thread. Builds the view for `window`; nothing loads until load().
    WebView(GtkShell& shell, ShellWindow& window, const WindowRecord& record);
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    WebKitWebView* widget() const { return view_; }
    // Starts loading a page of ours: a path under the app origin, or a full vistelo:// URL.
    void load(const std::string& url);
    void reload();
    void set_visible(bool visible);
    void set_background(Rgba color);
    void run_script(const std::string& script);
    // Answers `done` once the view has settled; it throttles itself while its window is unmapped.
    Result<void> try_suspend(std::function<void(bool)> done);
    // The last button press on the page, for drags that the page starts after it.
    const GdkEvent* last_press() const { return last_press_; }
    // The page's own drag (HTML drag and drop) while one runs, else null.
    GdkDragContext* page_drag() const { return page_drag_; }

  private:
    bool side_button(GdkEventButton* event, const char* type);

    static gboolean on_press(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_release(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer self);
    static void on_crash(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static void on_drag_begin(GtkWidget*, GdkDragContext*, gpointer self);
    static void on_drag_end(GtkWidget*, GdkDragContext*, gpointer self);

    GtkShell& shell_;
    ShellWindow& window_;
    WebKitWebView* view_ = nullptr;  // owned by the window's widget tree
    GdkEvent* last_press_ = nullptr;
    GdkDragContext* page_drag_ = nullptr;  // not owned; valid between drag-begin and drag-end
};

}  // namespace vistelo::gtk

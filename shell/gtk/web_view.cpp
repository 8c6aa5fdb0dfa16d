#include "shell/gtk/web_view.h"

#include <string_view>

#include "base/logger.h"
#include "base/startup_trace.h"
#include "base/text.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/web_process_egl.h"
#include "shell/gtk/web_process_flite.h"

namespace vistelo::gtk {

namespace {

const char* const kOrigin = "vistelo://app/";

std::string page_url(const std::string& url) {
    if (url.rfind("vistelo://", 0) == 0) return url;
    std::string path = url;
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    return kOrigin + path;
}

// The engine's own menu (open image in a new window, save or copy it, copy its address) speaks
// of the page's internals; the viewer's menus are drawn by the page itself.
gboolean no_engine_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                        gpointer) {
    return TRUE;
}

}  // namespace

WebView::WebView(GtkShell& shell, ShellWindow& window, const WindowRecord& record)
    : shell_(shell), window_(window) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = shell.bridge_script(record.label);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    attach_bridge(shell, window, content);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    if (startup_trace_on())
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // In accelerated compositing a window shows the page's frames only once the compositor has
    // started, seconds after the page has painted under software rendering, so a window revealed
    // on the page's first frame would stay blank that long. Our pages draw images and plain
    // layout, which the view paints directly.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context(),
                                         "user-content-manager", content, "settings", settings,
                                         "is-controlled-by-automation",
                                         shell.automating() ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);

    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_release), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_crash), this);
    g_signal_connect(view_, "drag-begin", G_CALLBACK(on_drag_begin), this);
    g_signal_connect(view_, "drag-end", G_CALLBACK(on_drag_end), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(no_engine_menu), nullptr);
}

WebView::~WebView() {
    if (last_press_) gdk_event_free(last_press_);
}

void WebView::load(const std::string& url) {
    webkit_web_view_load_uri(view_, page_url(url).c_str());
}

void WebView::reload() { webkit_web_view_reload(view_); }

void WebView::set_visible(bool visible) { gtk_widget_set_visible(GTK_WIDGET(view_), visible); }

void WebView::set_background(Rgba color) {
    GdkRGBA rgba{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0};
    webkit_web_view_set_background_color(view_, &rgba);
}

void WebView::run_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

Result<void> WebView::try_suspend(std::function<void(bool)> done) {
    // The view throttles itself while its window is unmapped; there is nothing more to ask for.
    if (!shell_.post([done = std::move(done)] {
            g_idle_add_full(
                G_PRIORITY_DEFAULT_IDLE,
                [](gpointer data) -> gboolean {
                    (*static_cast<std::function<void(bool)>*>(data))(true);
                    return G_SOURCE_REMOVE;
                },
                new std::function<void(bool)>(done),
                [](gpointer data) { delete static_cast<std::function<void(bool)>*>(data); });
        }))
        return fail("the main loop has ended");
    return {};
}

// Side buttons 8 and 9 (back, forward) reach the page as its mouse buttons 3 and 4; the view would
// otherwise swallow them or navigate in its history.
bool WebView::side_button(GdkEventButton* event, const char* type) {
    if (event->button != 8 && event->button != 9) return false;
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return true;
    int mods = ((event->state & GDK_CONTROL_MASK) ? 1 : 0) |
               ((event->state & GDK_SHIFT_MASK) ? 2 : 0) |
               ((event->state & GDK_MOD1_MASK) ? 4 : 0) | ((event->state & GDK_META_MASK) ? 8 : 0);
    window_.run_script(format_text(
        "window.__VISTELO_MOUSE__&&window.__VISTELO_MOUSE__('{}',{},{},{},{})", type,
        event->button == 8 ? 3 : 4, static_cast<int>(event->x), static_cast<int>(event->y), mods));
    return true;
}

gboolean WebView::on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* v = static_cast<WebView*>(self);
    if (v->side_button(event, "mousedown")) return TRUE;
    if (event->type == GDK_BUTTON_PRESS) {
        if (v->last_press_) gdk_event_free(v->last_press_);
        v->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    }
    return FALSE;
}

void WebView::on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer self) {
    static_cast<WebView*>(self)->page_drag_ = context;
}

void WebView::on_drag_end(GtkWidget*, GdkDragContext* context, gpointer self) {
    auto* v = static_cast<WebView*>(self);
    if (v->page_drag_ == context) v->page_drag_ = nullptr;
}

gboolean WebView::on_release(GtkWidget*, GdkEventButton* event, gpointer self) {
    return static_cast<WebView*>(self)->side_button(event, "mouseup") ? TRUE : FALSE;
}

// Our views show our own pages only: a link, a dropped file or a script can never take a view
// elsewhere. Other programs' pages open through the opener.
gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    std::string_view text = uri ? uri : "";
    if (text.rfind(kOrigin, 0) == 0 || text == "about:blank") return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void WebView::on_crash(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                       gpointer self) {
    auto* v = static_cast<WebView*>(self);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                          ? "exceeded its memory limit"
                          : "was terminated";
    std::string line =
        format_text("web process of window {} {}; reloading the page", v->window_.label(), why);
    log_error("webview", line);
    g_printerr("%s\n", line.c_str());
    give_back_system_egl();
    give_back_system_flite();
    webkit_web_view_reload(view);
}

}  // namespace vistelo::gtk

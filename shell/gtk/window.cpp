#include <gdk/gdkx.h>

#include <cmath>

#include "base/logger.h"
#include "base/startup_trace.h"
#include "base/text.h"
#include "shell/gtk/gtk_shell.h"

namespace vistelo::gtk {

namespace {

// Where a window waits, mapped, until its page has painted: far outside every monitor.
constexpr int kOffscreen = -30000;
constexpr int kEdge = 5;  // width of the resize handles of a frameless window, logical pixels

const char* const kOrigin = "vistelo://app/";

std::string page_url(const std::string& url) {
    if (url.rfind("vistelo://", 0) == 0) return url;
    std::string path = url;
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    return kOrigin + path;
}

GdkCursorType cursor_for(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST:
            return GDK_TOP_LEFT_CORNER;
        case GDK_WINDOW_EDGE_NORTH:
            return GDK_TOP_SIDE;
        case GDK_WINDOW_EDGE_NORTH_EAST:
            return GDK_TOP_RIGHT_CORNER;
        case GDK_WINDOW_EDGE_WEST:
            return GDK_LEFT_SIDE;
        case GDK_WINDOW_EDGE_EAST:
            return GDK_RIGHT_SIDE;
        case GDK_WINDOW_EDGE_SOUTH_WEST:
            return GDK_BOTTOM_LEFT_CORNER;
        case GDK_WINDOW_EDGE_SOUTH:
            return GDK_BOTTOM_SIDE;
        case GDK_WINDOW_EDGE_SOUTH_EAST:
            return GDK_BOTTOM_RIGHT_CORNER;
    }
    return GDK_ARROW;
}

std::vector<std::string> uri_list_paths(GtkSelectionData* data) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return paths;
    for (gchar** u = uris; *u; ++u) {
        gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
        if (path) {
            if (is_valid_utf8(path)) paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    return paths;
}

}  // namespace

ShellWindow::ShellWindow(GtkShell& shell, const WindowRecord& record)
    : shell_(shell), record_(record) {
    title_ = record.title;
    resizable_ = record.resizable;
    above_ = record.always_on_top;
    if (record.min_size) min_size_ = record.min_size;
    // GTK places toplevels in its own (logical) units; before the window exists its scale is
    // unknown, so a configured position counts at scale 1.
    if (record.position) target_position_ = record.position;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = shell.bridge_script(record.label);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    attach_bridge(shell, *this, content);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    if (startup_trace_on())
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // In accelerated compositing a window shows the page's frames only once the compositor has
    // started, seconds after the page has painted under software rendering, so a window revealed
    // on the page's first frame would stay blank that long. Our pages draw images and plain
    // layout, which the view paints directly.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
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
    if (record.file_drop) {
        g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
        g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    }

    // The web process starts with the first load; the toplevel and its widgets are built while it
    // does.
    webkit_web_view_load_uri(view_, page_url(record.url).c_str());
    startup_mark("load started");

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, record.title.c_str());
    gtk_window_set_decorated(window_, record.decorations);
    gtk_window_set_default_size(window_, static_cast<int>(record.size.width),
                                static_cast<int>(record.size.height));
    gtk_window_set_keep_above(window_, record.always_on_top);
    gtk_window_set_skip_taskbar_hint(window_, TRUE);  // until revealed
    gtk_window_set_accept_focus(window_, record.focus);
    gtk_window_set_role(window_, record.label.c_str());

    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
    if (!record.decorations) build_edges(overlay);
    gtk_container_add(GTK_CONTAINER(window_), overlay);
    set_background_color(record.background);
    apply_hints();

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this);

    gtk_widget_show_all(overlay);
    update_edges();
    if (record.visible) {
        reveal();
    } else {
        // Mapped where nobody sees it, without the window manager (which might move it back on
        // screen) and without relying on a compositor: the page paints, and requestAnimationFrame
        // runs, before the window is revealed.
        gtk_widget_realize(GTK_WIDGET(window_));
        gdk_window_set_override_redirect(gtk_widget_get_window(GTK_WIDGET(window_)), TRUE);
        gtk_window_move(window_, kOffscreen, kOffscreen);
        gtk_widget_show(GTK_WIDGET(window_));
        pending_maximize_ = record.maximized;
        pending_fullscreen_ = record.fullscreen;
    }
}

ShellWindow::~ShellWindow() {
    if (last_press_) gdk_event_free(last_press_);
    if (css_) g_object_unref(css_);
}

Result<void> ShellWindow::on_main(std::function<void()> fn) {
    if (gone_) return fail("the window is closed");
    if (!shell_.post([this, fn = std::move(fn)] {
            if (!gone_) fn();
        }))
        return fail("the main loop has ended");
    return {};
}

template <class T>
T ShellWindow::query(std::function<T()> fn, T fallback) const {
    if (gone_) return fallback;
    if (shell_.on_main_thread()) return fn();
    auto answer = std::make_shared<std::promise<T>>();
    auto future = answer->get_future();
    if (!shell_.post([this, answer, fn, fallback] { answer->set_value(gone_ ? fallback : fn()); }))
        return fallback;
    // A main loop that is busy for this long is stuck; the caller gets the fallback.
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return fallback;
    return future.get();
}

// ---- visibility -------------------------------------------------------------------------

Position ShellWindow::placement() const {
    std::lock_guard lock(mutex_);
    if (target_position_) return *target_position_;
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {0, 0};
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return {area.x + (area.width - width) / 2, area.y + (area.height - height) / 2};
}

void ShellWindow::reveal() {
    startup_mark("reveal " + record_.label);
    Position at = placement();
    GtkWidget* widget = GTK_WIDGET(window_);
    if (gtk_widget_get_realized(widget)) {
        gtk_widget_hide(widget);
        gdk_window_set_override_redirect(gtk_widget_get_window(widget), FALSE);
    }
    gtk_window_move(window_, at.x, at.y);
    gtk_window_set_skip_taskbar_hint(window_, record_.skip_taskbar);
    revealed_ = true;
    hidden_ = false;
    gtk_widget_show(widget);
    placing_at_ = at;
    if (pending_maximize_.exchange(false)) gtk_window_maximize(window_);
    if (pending_fullscreen_.exchange(false)) gtk_window_fullscreen(window_);
    {
        std::lock_guard lock(mutex_);
        target_position_.reset();
    }
}

Position ShellWindow::position_now() const {
    if (placing_at_) return *placing_at_;
    Position at;
    gtk_window_get_position(window_, &at.x, &at.y);
    return at;
}

Result<void> ShellWindow::show() {
    return on_main([this] {
        if (!revealed_) {
            reveal();
            if (record_.focus) gtk_window_present(window_);
            return;
        }
        if (hidden_) {
            std::optional<Position> back;
            {
                std::lock_guard lock(mutex_);
                back = target_position_;
                target_position_.reset();
            }
            if (back) gtk_window_move(window_, back->x, back->y);
            hidden_ = false;
        }
        gtk_widget_show(GTK_WIDGET(window_));
    });
}

Result<void> ShellWindow::hide() {
    return on_main([this] {
        if (!revealed_ || hidden_) return;
        Position at = position_now();
        placing_at_.reset();
        {
            std::lock_guard lock(mutex_);
            target_position_ = at;
        }
        hidden_ = true;
        gtk_widget_hide(GTK_WIDGET(window_));
    });
}

bool ShellWindow::is_visible() const {
    return !gone_ && revealed_ && !hidden_ && mapped_;
}

Result<void> ShellWindow::set_focus() {
    return on_main([this] {
        if (!revealed_) reveal();
        if (hidden_) {
            hidden_ = false;
            gtk_widget_show(GTK_WIDGET(window_));
        }
        gtk_window_deiconify(window_);
        gtk_window_present_with_time(window_, gtk_get_current_event_time());
    });
}

Result<void> ShellWindow::minimize() {
    return on_main([this] { gtk_window_iconify(window_); });
}

Result<void> ShellWindow::unminimize() {
    return on_main([this] { gtk_window_deiconify(window_); });
}

Result<void> ShellWindow::maximize() {
    return on_main([this] {
        if (!revealed_)
            pending_maximize_ = true;
        else
            gtk_window_maximize(window_);
    });
}

Result<void> ShellWindow::unmaximize() {
    return on_main([this] {
        pending_maximize_ = false;
        if (revealed_) gtk_window_unmaximize(window_);
    });
}

bool ShellWindow::is_maximized() const {
    return revealed_ ? maximized_.load() : pending_maximize_.load();
}

Result<void> ShellWindow::set_fullscreen(bool on) {
    return on_main([this, on] {
        if (!revealed_)
            pending_fullscreen_ = on;
        else if (on)
            gtk_window_fullscreen(window_);
        else
            gtk_window_unfullscreen(window_);
    });
}

bool ShellWindow::is_fullscreen() const {
    return revealed_ ? fullscreen_.load() : pending_fullscreen_.load();
}

Result<void> ShellWindow::set_always_on_top(bool on) {
    above_ = on;
    return on_main([this, on] { gtk_window_set_keep_above(window_, on); });
}

Result<void> ShellWindow::set_resizable(bool on) {
    resizable_ = on;
    return on_main([this] {
        apply_hints();
        update_edges();
    });
}

void ShellWindow::toggle_maximize() {
    if (!resizable_) return;
    if (maximized_)
        gtk_window_unmaximize(window_);
    else
        gtk_window_maximize(window_);
}

void ShellWindow::start_move_drag() {
    if (!revealed_ || !last_press_) return;
    const auto& press = last_press_->button;
    gtk_window_begin_move_drag(window_, static_cast<int>(press.button),
                               static_cast<int>(press.x_root), static_cast<int>(press.y_root),
                               press.time);
}

// ---- geometry ---------------------------------------------------------------------------

double ShellWindow::scale_factor() const {
    return query<double>(
        [this] { return double(gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }, 1.0);
}

Result<Position> ShellWindow::outer_position() const {
    if (gone_) return fail("the window is closed");
    return query<Result<Position>>(
        [this]() -> Result<Position> {
            int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
            Position at;
            at = !revealed_ || hidden_ ? placement() : position_now();
            return Position{at.x * scale, at.y * scale};
        },
        fail("the main loop does not answer"));
}

Result<Size> ShellWindow::outer_size() const {
    if (gone_) return fail("the window is closed");
    return query<Result<Size>>(
        [this]() -> Result<Size> {
            int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
            int width = 0, height = 0;
            gtk_window_get_size(window_, &width, &height);
            return Size{static_cast<std::uint32_t>(width * scale),
                        static_cast<std::uint32_t>(height * scale)};
        },
        fail("the main loop does not answer"));
}

Result<void> ShellWindow::set_size(Size size, Unit unit) {
    if (size.width == 0 || size.height == 0) return fail("a window size must not be zero");
    return on_main([this, size, unit] {
        int scale = unit == Unit::physical ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;
        gtk_window_resize(window_, std::max(1, int(size.width) / scale),
                          std::max(1, int(size.height) / scale));
        if (!resizable_) apply_hints();
    });
}

Result<void> ShellWindow::set_position(Position position, Unit unit) {
    return on_main([this, position, unit] {
        int scale = unit == Unit::physical ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;
        Position at{position.x / scale, position.y / scale};
        if (!revealed_ || hidden_) {
            std::lock_guard lock(mutex_);
            target_position_ = at;
            return;
        }
        gtk_window_move(window_, at.x, at.y);
        if (placing_at_) placing_at_ = at;
    });
}

Result<void> ShellWindow::set_min_size(std::optional<Size> size, Unit unit) {
    return on_main([this, size, unit] {
        int scale = unit == Unit::physical ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;
        {
            std::lock_guard lock(mutex_);
            if (size)
                min_size_ = Size{size->width / unsigned(scale), size->height / unsigned(scale)};
            else
                min_size_.reset();
        }
        apply_hints();
    });
}

Result<void> ShellWindow::center() {
    return on_main([this] {
        {
            std::lock_guard lock(mutex_);
            target_position_.reset();
        }
        Position at = placement();
        if (!revealed_ || hidden_) {
            std::lock_guard lock(mutex_);
            target_position_ = at;
            return;
        }
        gtk_window_move(window_, at.x, at.y);
        if (placing_at_) placing_at_ = at;
    });
}

// Minimum size, and for a window that may not be resized the current size as both limits.
void ShellWindow::apply_hints() {
    GdkGeometry hints{};
    int flags = 0;
    std::optional<Size> min;
    {
        std::lock_guard lock(mutex_);
        min = min_size_;
    }
    if (!resizable_) {
        int width = 0, height = 0;
        gtk_window_get_size(window_, &width, &height);
        hints.min_width = hints.max_width = width;
        hints.min_height = hints.max_height = height;
        flags = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else if (min) {
        hints.min_width = static_cast<int>(min->width);
        hints.min_height = static_cast<int>(min->height);
        flags = GDK_HINT_MIN_SIZE;
    }
    gtk_window_set_geometry_hints(window_, nullptr, &hints, static_cast<GdkWindowHints>(flags));
}

Monitor ShellWindow::monitor_of(GdkMonitor* monitor) const {
    Monitor m;
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area, work;
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
    m.position = {area.x * scale, area.y * scale};
    m.size = {static_cast<std::uint32_t>(area.width * scale),
              static_cast<std::uint32_t>(area.height * scale)};
    m.work_position = {work.x * scale, work.y * scale};
    m.work_size = {static_cast<std::uint32_t>(work.width * scale),
                   static_cast<std::uint32_t>(work.height * scale)};
    m.scale_factor = scale;
    m.primary = gdk_monitor_is_primary(monitor);
    return m;
}

std::vector<Monitor> ShellWindow::available_monitors() const {
    return query<std::vector<Monitor>>(
        [this] {
            std::vector<Monitor> list;
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
            int count = gdk_display_get_n_monitors(display);
            for (int i = 0; i < count; ++i)
                if (GdkMonitor* monitor = gdk_display_get_monitor(display, i))
                    list.push_back(monitor_of(monitor));
            return list;
        },
        {});
}

std::optional<Monitor> ShellWindow::primary_monitor() const {
    return query<std::optional<Monitor>>(
        [this]() -> std::optional<Monitor> {
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
            GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
            if (!monitor) monitor = gdk_display_get_monitor(display, 0);
            if (!monitor) return std::nullopt;
            return monitor_of(monitor);
        },
        std::nullopt);
}

std::optional<Monitor> ShellWindow::current_monitor() const {
    return query<std::optional<Monitor>>(
        [this]() -> std::optional<Monitor> {
            // Off screen the window is on no monitor; it will be revealed where it is placed.
            if (!revealed_ || hidden_) {
                Position at = placement();
                int width = 0, height = 0;
                gtk_window_get_size(window_, &width, &height);
                GdkMonitor* monitor =
                    gdk_display_get_monitor_at_point(gtk_widget_get_display(GTK_WIDGET(window_)),
                                                     at.x + width / 2, at.y + height / 2);
                if (!monitor) return std::nullopt;
                return monitor_of(monitor);
            }
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
            if (!gdk) return std::nullopt;
            GdkMonitor* monitor =
                gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window_)), gdk);
            if (!monitor) return std::nullopt;
            return monitor_of(monitor);
        },
        std::nullopt);
}

// ---- title, colour, life ----------------------------------------------------------------

Result<void> ShellWindow::set_title(const std::string& title) {
    {
        std::lock_guard lock(mutex_);
        title_ = title;
    }
    return on_main([this, title] { gtk_window_set_title(window_, title.c_str()); });
}

std::string ShellWindow::title() const {
    std::lock_guard lock(mutex_);
    return title_;
}

void ShellWindow::set_background_color(Rgba color) {
    (void)on_main([this, color] {
        GdkRGBA rgba{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0};
        webkit_web_view_set_background_color(view_, &rgba);
        if (!css_) {
            css_ = gtk_css_provider_new();
            gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                           GTK_STYLE_PROVIDER(css_),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        std::string css = "window { background-color: rgba(" + std::to_string(color.r) + "," +
                          std::to_string(color.g) + "," + std::to_string(color.b) + "," +
                          std::to_string(color.a / 255.0) + "); }";
        gtk_css_provider_load_from_data(css_, css.c_str(), -1, nullptr);
    });
}

void ShellWindow::request_close() {
    WindowEvent event{WindowEvent::Kind::close_requested, {}};
    if (!shell_.window_event(*this, event)) gtk_widget_destroy(GTK_WIDGET(window_));
}

Result<void> ShellWindow::close() {
    return on_main([this] { request_close(); });
}

Result<void> ShellWindow::destroy() {
    return on_main([this] { gtk_widget_destroy(GTK_WIDGET(window_)); });
}

std::uint64_t ShellWindow::native_handle() const {
    return query<std::uint64_t>(
        [this]() -> std::uint64_t {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
            if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return 0;
            return GDK_WINDOW_XID(gdk);
        },
        0);
}

Result<void> ShellWindow::reload() {
    return on_main([this] { webkit_web_view_reload(view_); });
}

Result<void> ShellWindow::set_webview_visible(bool visible) {
    return on_main([this, visible] { gtk_widget_set_visible(GTK_WIDGET(view_), visible); });
}

Result<void> ShellWindow::try_suspend_webview(std::function<void(bool)> done) {
    // The view throttles itself while its window is unmapped; there is nothing more to ask for.
    if (gone_) return fail("the window is closed");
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

Result<void> ShellWindow::resume_webview() {
    return set_webview_visible(true);
}

void ShellWindow::run_script(const std::string& script) {
    if (gone_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---- resize handles ---------------------------------------------------------------------

void ShellWindow::build_edges(GtkWidget* overlay) {
    struct Place {
        GdkWindowEdge edge;
        GtkAlign h, v;
    };
    const Place places[] = {
        {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START},
        {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END},
        {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL},
        {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL},
        {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START},
        {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START},
        {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END},
        {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END},
    };
    for (const auto& place : places) {
        GtkWidget* box = gtk_event_box_new();
        gtk_widget_set_halign(box, place.h);
        gtk_widget_set_valign(box, place.v);
        bool corner = place.h != GTK_ALIGN_FILL && place.v != GTK_ALIGN_FILL;
        gtk_widget_set_size_request(box,
                                    place.h == GTK_ALIGN_FILL ? -1 : (corner ? 2 * kEdge : kEdge),
                                    place.v == GTK_ALIGN_FILL ? -1 : (corner ? 2 * kEdge : kEdge));
        g_object_set_data(G_OBJECT(box), "vistelo-edge",
                          GINT_TO_POINTER(static_cast<int>(place.edge) + 1));
        gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(
            box, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                auto edge = static_cast<GdkWindowEdge>(
                    GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "vistelo-edge")) - 1);
                GdkCursor* cursor =
                    gdk_cursor_new_for_display(gtk_widget_get_display(widget), cursor_for(edge));
                gdk_window_set_cursor(gtk_widget_get_window(widget), cursor);
                g_object_unref(cursor);
            }),
            nullptr);
        g_signal_connect(
            box, "button-press-event",
            G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer) -> gboolean {
                if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
                auto edge = static_cast<GdkWindowEdge>(
                    GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "vistelo-edge")) - 1);
                gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(widget)), edge,
                                             static_cast<int>(event->button),
                                             static_cast<int>(event->x_root),
                                             static_cast<int>(event->y_root), event->time);
                return TRUE;
            }),
            nullptr);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
        edges_.push_back(box);
    }
}

void ShellWindow::update_edges() {
    bool on = resizable_ && !maximized_ && !fullscreen_;
    for (GtkWidget* edge : edges_) gtk_widget_set_visible(edge, on);
}

// ---- signals ----------------------------------------------------------------------------

gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    WindowEvent event{WindowEvent::Kind::close_requested, {}};
    return w->shell_.window_event(*w, event) ? TRUE : FALSE;
}

void ShellWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    if (w->gone_.exchange(true)) return;
    w->shell_.forget(w);
}

gboolean ShellWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    auto state = event->new_window_state;
    w->minimized_ = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w->maximized_ = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    w->fullscreen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    w->mapped_ = (state & GDK_WINDOW_STATE_WITHDRAWN) == 0;
    if (w->revealed_ && w->mapped_ && startup_trace_on()) startup_mark("mapped " + w->label());
    w->update_edges();
    return FALSE;
}

gboolean ShellWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    w->mapped_ = gtk_widget_get_mapped(GTK_WIDGET(w->window_));
    if (w->placing_at_) {
        // Configures of the off-screen window may still be on their way; the first one elsewhere
        // is the window manager's placement.
        int x = 0, y = 0;
        gtk_window_get_position(w->window_, &x, &y);
        if (x != kOffscreen || y != kOffscreen) w->placing_at_.reset();
    }
    if (w->revealed_ && !w->hidden_) {
        w->shell_.window_event(*w, WindowEvent{WindowEvent::Kind::moved, {}});
        w->shell_.window_event(*w, WindowEvent{WindowEvent::Kind::resized, {}});
    }
    return FALSE;
}

gboolean ShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    if (w->revealed_) w->shell_.window_event(*w, WindowEvent{WindowEvent::Kind::focused, {}});
    return FALSE;
}

gboolean ShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    if (w->revealed_) w->shell_.window_event(*w, WindowEvent{WindowEvent::Kind::unfocused, {}});
    return FALSE;
}

void ShellWindow::on_scale(GObject*, GParamSpec*, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    w->shell_.window_event(*w, WindowEvent{WindowEvent::Kind::scale_changed, {}});
}

// Side buttons 8 and 9 (back, forward) reach the page as its mouse buttons 3 and 4; the view would
// otherwise swallow them or navigate in its history.
bool ShellWindow::side_button(GdkEventButton* event, const char* type) {
    if (event->button != 8 && event->button != 9) return false;
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return true;
    int mods = ((event->state & GDK_CONTROL_MASK) ? 1 : 0) |
               ((event->state & GDK_SHIFT_MASK) ? 2 : 0) |
               ((event->state & GDK_MOD1_MASK) ? 4 : 0) | ((event->state & GDK_META_MASK) ? 8 : 0);
    run_script(format_text("window.__VISTELO_MOUSE__&&window.__VISTELO_MOUSE__('{}',{},{},{},{})",
                           type, event->button == 8 ? 3 : 4, static_cast<int>(event->x),
                           static_cast<int>(event->y), mods));
    return true;
}

gboolean ShellWindow::on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    if (w->side_button(event, "mousedown")) return TRUE;
    if (event->type == GDK_BUTTON_PRESS) {
        if (w->last_press_) gdk_event_free(w->last_press_);
        w->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    }
    return FALSE;
}

gboolean ShellWindow::on_release(GtkWidget*, GdkEventButton* event, gpointer self) {
    return static_cast<ShellWindow*>(self)->side_button(event, "mouseup") ? TRUE : FALSE;
}

// Our views show our own pages only: a link, a dropped file or a script can never take a view
// elsewhere. Other programs' pages open through the opener.
gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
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

void ShellWindow::on_crash(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                           gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                          ? "exceeded its memory limit"
                          : "was terminated";
    std::string line =
        format_text("web process of window {} {}; reloading the page", w->label(), why);
    log_error("webview", line);
    g_printerr("%s\n", line.c_str());
    webkit_web_view_reload(view);
}

// Files dragged in from another program. The view asks for the data while the drag moves over
// it; the drop itself is what counts. Drags the page started itself stay with WebKit.
void ShellWindow::on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint,
                               GtkSelectionData* data, guint, guint, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    if (gtk_drag_get_source_widget(context)) return;
    GdkAtom target = gtk_selection_data_get_target(data);
    if (target != gdk_atom_intern_static_string("text/uri-list")) return;
    if (w->drop_context_ != context) {
        w->drop_context_ = context;
        w->drop_pending_ = false;
    }
    w->drop_paths_ = uri_list_paths(data);
    if (w->drop_pending_) w->deliver_drop(context);
}

gboolean ShellWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                   guint time, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    if (gtk_drag_get_source_widget(context)) return FALSE;
    if (w->drop_context_ == context && !w->drop_paths_.empty()) {
        w->deliver_drop(context);
        return FALSE;
    }
    w->drop_context_ = context;
    w->drop_paths_.clear();
    w->drop_pending_ = true;
    GdkAtom uris = gdk_atom_intern_static_string("text/uri-list");
    if (g_list_find(gdk_drag_context_list_targets(context), uris))
        gtk_drag_get_data(widget, context, uris, time);
    return FALSE;
}

void ShellWindow::deliver_drop(GdkDragContext* context) {
    std::vector<std::string> paths = std::move(drop_paths_);
    drop_paths_.clear();
    drop_pending_ = false;
    drop_context_ = nullptr;
    (void)context;
    if (paths.empty()) return;
    shell_.window_event(*this, WindowEvent{WindowEvent::Kind::file_drop, std::move(paths)});
}

}  // namespace vistelo::gtk

/*
 * Builds a plain GTK window from a window record, paints one decoded picture in it and passes it
 * on to keep_early_window. open_display has to succeed before the monitor queries and the
 * EarlyWindow constructor, as they use the default display. The picture is decoded separately into
 * a shared EarlyPicture, and show_and_hand_over later lays it over the window that the constructor
 * has already realised. Monitors are reported in device pixels while GTK works in logical units,
 * so the two directions multiply or divide by the scale factor.
 */
#include <gtk/gtk.h>

#include <algorithm>

#include "platform/engine_environment.h"
#include "shell/first_paint.h"
#include "shell/gtk/first_picture.h"

namespace vistelo {

struct EarlyPicture {
    gtk::DecodedPicture picture;
};

// Taking and dropping a class reference makes each type register and set up its class here, so a
// later request finds that work done.
void prepare_early_decoding() {
    // GdkPixbuf adds interfaces as it registers, which takes the type system's class lock; GTK
    // asks for the same type while it holds that lock to set up a class of its own.
    for (GType type : {GDK_TYPE_PIXBUF, GDK_TYPE_PIXBUF_ANIMATION, GDK_TYPE_PIXBUF_LOADER})
        g_type_class_unref(g_type_class_ref(type));
}

Result<std::shared_ptr<EarlyPicture>> decode_early_picture(const std::string& path, int long_edge) {
    auto decoded = gtk::decode_first_picture(path, long_edge);
    if (!decoded) return fail(decoded.error());
    return std::make_shared<EarlyPicture>(EarlyPicture{std::move(*decoded)});
}

Size early_picture_size(const EarlyPicture& picture) {
    return {static_cast<std::uint32_t>(picture.picture.width),
            static_cast<std::uint32_t>(picture.picture.height)};
}

bool open_display() {
    // The windows draw with cairo alone, yet GDK's X11 back end loads the GL driver when it opens
    // the display, to choose GL-capable visuals: with Mesa, the software renderer and LLVM, some
    // 15 MB of each process. Told GL is off, it skips that, here and in the web processes, which
    // open the display too.
    platform::set_for_engine("GDK_GL", "disable");
    // The variable must be set before this call, which opens the display. Unlike gtk_init, it
    // returns false when no display can be opened instead of ending the process.
    return gtk_init_check(nullptr, nullptr);
}

namespace gtk {

// GDK gives logical units, so everything is multiplied by the integer scale: a 1920x1080 monitor
// at scale 2 becomes 3840x2160.
Monitor describe_monitor(GdkMonitor* monitor) {
    Monitor m;
    const int scale = gdk_monitor_get_scale_factor(monitor);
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

}  // namespace gtk

namespace {

GdkMonitor* primary_gdk_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // Null when no monitor is marked primary and the display has none at all, so callers must
    // check.
    return primary ? primary : gdk_display_get_monitor(display, 0);
}

}  // namespace

std::vector<Monitor> early_monitors() {
    std::vector<Monitor> list;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
        if (GdkMonitor* m = gdk_display_get_monitor(display, i))
            list.push_back(gtk::describe_monitor(m));
    return list;
}

std::optional<Monitor> early_primary_monitor() {
    if (GdkMonitor* primary = primary_gdk_monitor()) return gtk::describe_monitor(primary);
    return std::nullopt;
}

// Owns the window until hand-over.
struct EarlyWindow::Parts {
    std::unique_ptr<gtk::EarlyWindow> window;
    bool focus = true;
};

EarlyWindow::EarlyWindow(const WindowRecord& record, std::optional<Size> size,
                         std::optional<Position> position, bool maximize)
    : parts_(std::make_unique<Parts>()) {
    parts_->focus = record.focus;
    auto early = std::make_unique<gtk::EarlyWindow>();
    early->label = record.label;
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    early->window = window;
    gtk_window_set_title(window, record.title.c_str());
    gtk_window_set_decorated(window, record.decorations);
    gtk_window_set_role(window, record.label.c_str());
    gtk_window_set_accept_focus(window, record.focus);
    gtk_window_set_skip_taskbar_hint(window, record.skip_taskbar);

    GdkMonitor* primary = primary_gdk_monitor();
    const int scale = primary ? gdk_monitor_get_scale_factor(primary) : 1;
    int width = static_cast<int>(record.size.width), height = static_cast<int>(record.size.height);
    if (size) {
        // `size` and `position` are in device pixels and are divided, while the record's size is
        // used undivided. At scale 2, 1600x1000 becomes 800x500; the lower bound of 1 covers 1 / 2
        // giving 0.
        width = std::max(1, int(size->width) / scale);
        height = std::max(1, int(size->height) / scale);
    }
    gtk_window_set_default_size(window, width, height);
    if (position) {
        gtk_window_move(window, position->x / scale, position->y / scale);
    } else if (primary) {
        GdkRectangle area;
        gdk_monitor_get_workarea(primary, &area);
        gtk_window_move(window, area.x + (area.width - width) / 2,
                        area.y + (area.height - height) / 2);
    }
    if (maximize) gtk_window_maximize(window);

    early->overlay = GTK_OVERLAY(gtk_overlay_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(early->overlay));
    gtk_widget_realize(GTK_WIDGET(window));
    parts_->window = std::move(early);
}

EarlyWindow::~EarlyWindow() {
    // show_and_hand_over moves the window out of parts_, so only one that was not handed over is
    // destroyed here.
    if (parts_->window) gtk_widget_destroy(GTK_WIDGET(parts_->window->window));
}

// Call at most once: it starts by using the window in parts_ and ends by moving it out.
void EarlyWindow::show_and_hand_over(std::shared_ptr<EarlyPicture> picture,
                                     const FirstPicture& spec) {
    auto& early = parts_->window;
    early->picture =
        std::make_unique<gtk::FirstPictureLayer>(early->overlay, picture->picture, spec);

    // Painted once before the caller goes on, which may keep the main loop from running.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    early->picture->on_first_paint([loop] { g_main_loop_quit(loop); });
    // Ends the wait after a second, so a paint that does not come cannot block the caller for
    // good.
    GSource* give_up = g_timeout_source_new(1000);
    g_source_set_callback(
        give_up,
        [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(give_up, nullptr);
    gtk_widget_show_all(GTK_WIDGET(early->overlay));
    // Presenting asks for the focus as well, which a window recorded without focus must not do.
    if (parts_->focus)
        gtk_window_present(early->window);
    else
        gtk_widget_show(GTK_WIDGET(early->window));
    g_main_loop_run(loop);
    // The callback holds the loop pointer released below, so it has to go first.
    early->picture->on_first_paint(nullptr);
    // Also right after the timeout has fired, because this function still holds its own reference
    // to the source.
    g_source_destroy(give_up);
    g_source_unref(give_up);
    g_main_loop_unref(loop);
    // The main loop may not run for a while, so queued requests are sent to the display now.
    gdk_display_flush(gdk_display_get_default());
    gtk::keep_early_window(std::move(early));
}

}  // namespace vistelo

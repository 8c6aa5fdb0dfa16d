#include "shell/gtk/monitor_cover.h"

#include <gdk/gdkx.h>

namespace vistelo::gtk {

GdkRectangle MonitorCover::monitor_at(GtkWindow* window, int x, int y) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor = nullptr;
    // gdk_display_get_monitor_at_point answers the nearest monitor for a point outside them all;
    // a point off every monitor (the window's spot while it waits) means the primary one here.
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n && !monitor; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_geometry(m, &area);
        if (x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height)
            monitor = m;
    }
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{0, 0, 1, 1};
    if (monitor) gdk_monitor_get_geometry(monitor, &area);
    return area;
}

void MonitorCover::show_over(const GdkRectangle& area) {
    GtkWidget* widget = GTK_WIDGET(window_);
    gtk_window_move(window_, area.x, area.y);
    gtk_window_resize(window_, area.width, area.height);
    gtk_widget_show(widget);
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
        gdk_window_move_resize(gdk, area.x, area.y, area.width, area.height);
        gdk_window_raise(gdk);
    }
    take_focus();
}

void MonitorCover::take_focus() {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    // The focus, not a keyboard grab: a grab would also swallow the global capture keys, and a
    // second capture started while this one is open must replace it.
    GdkDisplay* display = gdk_window_get_display(gdk);
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk), RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(display);
    gtk_widget_grab_focus(content_);
}

}  // namespace vistelo::gtk

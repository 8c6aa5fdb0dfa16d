/*
 * Puts eight event boxes over the content of a GtkOverlay, one for each side and corner. Each box
 * carries its edge as object data, which the shared handlers read back through edge_of: on_realize
 * picks the cursor from it, and on_press passes it to GTK to start the resize. set_active shows or
 * hides the whole set.
 */
#include "shell/gtk/resize_edges.h"

namespace vistelo::gtk {

namespace {

constexpr int kEdge = 5;  // width of the handles, logical pixels

GdkCursorType cursor_for(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST: return GDK_TOP_LEFT_CORNER;
        case GDK_WINDOW_EDGE_NORTH: return GDK_TOP_SIDE;
        case GDK_WINDOW_EDGE_NORTH_EAST: return GDK_TOP_RIGHT_CORNER;
        case GDK_WINDOW_EDGE_WEST: return GDK_LEFT_SIDE;
        case GDK_WINDOW_EDGE_EAST: return GDK_RIGHT_SIDE;
        case GDK_WINDOW_EDGE_SOUTH_WEST: return GDK_BOTTOM_LEFT_CORNER;
        case GDK_WINDOW_EDGE_SOUTH: return GDK_BOTTOM_SIDE;
        case GDK_WINDOW_EDGE_SOUTH_EAST: return GDK_BOTTOM_RIGHT_CORNER;
    }
    return GDK_ARROW;
}

// Undoes the +1 added when the box was made: north-west is 0 in GDK, is stored as 1 and comes back
// as 0.
GdkWindowEdge edge_of(GtkWidget* widget) {
    return static_cast<GdkWindowEdge>(
        GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "vistelo-edge")) - 1);
}

// A widget has its GdkWindow only once realized, so the cursor cannot be set in the constructor.
// The window keeps its own reference to the cursor.
void on_realize(GtkWidget* widget, gpointer) {
    GdkCursor* cursor =
        gdk_cursor_new_for_display(gtk_widget_get_display(widget), cursor_for(edge_of(widget)));
    gdk_window_set_cursor(gtk_widget_get_window(widget), cursor);
    g_object_unref(cursor);
}

gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer) {
    // GTK sends separate double and triple press events; only the plain left press starts a drag,
    // and the rest travel on to other handlers.
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
    gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(widget)), edge_of(widget),
                                 static_cast<int>(event->button), static_cast<int>(event->x_root),
                                 static_cast<int>(event->y_root), event->time);
    return TRUE;
}

}  // namespace

ResizeEdges::ResizeEdges(GtkOverlay* overlay) {
    struct Place {
        GdkWindowEdge edge;
        GtkAlign h, v;
    };
    // The corners come last because later overlay children lie on top: where a corner meets the
    // ends of two side strips, the corner gets the press.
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
        // A filled direction takes its length from the overlay, so it asks for no size (-1). With
        // kEdge at 5, the north strip is 5 high and a corner is 10 × 10, easier to hit.
        gtk_widget_set_size_request(box,
                                    place.h == GTK_ALIGN_FILL ? -1 : (corner ? 2 * kEdge : kEdge),
                                    place.v == GTK_ALIGN_FILL ? -1 : (corner ? 2 * kEdge : kEdge));
        // The +1 keeps edge 0 from being stored as a null pointer, which GObject treats as
        // removing the data.
        g_object_set_data(G_OBJECT(box), "vistelo-edge",
                          GINT_TO_POINTER(static_cast<int>(place.edge) + 1));
        gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(box, "realize", G_CALLBACK(on_realize), nullptr);
        g_signal_connect(box, "button-press-event", G_CALLBACK(on_press), nullptr);
        gtk_overlay_add_overlay(overlay, box);
        edges_.push_back(box);
    }
}

void ResizeEdges::set_active(bool on) {
    for (GtkWidget* edge : edges_) gtk_widget_set_visible(edge, on);
}

}  // namespace vistelo::gtk

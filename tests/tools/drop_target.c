// vistelo-drop-target: a small window at the top left of the screen that accepts a text/uri-list
// drop, so that end-to-end tests can drag files out of the program onto a native GTK target.
// Prints "ready <x> <y>" (the screen point to drop on) once the window is on screen, then one line
// per drop: "dropped <action> <uri>...", where action is the one the source agreed to
// (copy, move or link).
#include <gtk/gtk.h>
#include <stdio.h>

#include "tool_ready.h"

static const char* action_name(GdkDragAction action) {
    if (action & GDK_ACTION_MOVE) return "move";
    if (action & GDK_ACTION_LINK) return "link";
    if (action & GDK_ACTION_COPY) return "copy";
    return "none";
}

static void on_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                        GtkSelectionData* data, guint info, guint time, gpointer user) {
    (void)widget, (void)x, (void)y, (void)info, (void)user;
    char** uris = gtk_selection_data_get_uris(data);
    GdkDragAction action = gdk_drag_context_get_selected_action(context);
    printf("dropped %s", action_name(action));
    for (char** u = uris; u && *u; u++) printf(" %s", *u);
    printf("\n");
    fflush(stdout);
    const gboolean got = uris != NULL;
    g_strfreev(uris);
    gtk_drag_finish(context, got, FALSE, time);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* box = tool_window("drop-target", 300, 300, "drop here");
    // Every action offered, so that the line tells which one the source chose.
    gtk_drag_dest_set(box, GTK_DEST_DEFAULT_ALL, NULL, 0,
                      GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK);
    gtk_drag_dest_add_uri_targets(box);
    g_signal_connect(box, "drag-data-received", G_CALLBACK(on_received), NULL);
    return run_tool(box);
}

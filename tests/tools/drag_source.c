// vistelo-drag-source PATH...: a small window that offers the given files as a text/uri-list
// drag, so that end-to-end tests can drop real files on a window with the pointer (xdotool).
// Prints "ready <x> <y>" (the screen point to press on) once the window is on screen, and
// "dropped" or "cancelled" when the drag ends.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

#include "tool_ready.h"

static char** uris;

static void on_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data,
                        guint info, guint time, gpointer user) {
    (void)widget, (void)context, (void)info, (void)time, (void)user;
    gtk_selection_data_set_uris(data, uris);
}

static void on_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer user) {
    (void)widget, (void)user;
    GdkDragAction action = gdk_drag_context_get_selected_action(context);
    printf("%s\n", action ? "dropped" : "cancelled");
    fflush(stdout);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) {
        fprintf(stderr, "usage: %s PATH...\n", argv[0]);
        return 2;
    }
    uris = g_new0(char*, argc);
    for (int i = 1; i < argc; i++) {
        GFile* file = g_file_new_for_commandline_arg(argv[i]);
        uris[i - 1] = g_file_get_uri(file);
        g_object_unref(file);
    }

    GtkWidget* box = tool_window("drag-source", 120, 120, "drag me");
    gtk_window_set_keep_above(GTK_WINDOW(gtk_widget_get_toplevel(box)), TRUE);

    gtk_drag_source_set(box, GDK_BUTTON1_MASK, NULL, 0,
                        GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE);
    gtk_drag_source_add_uri_targets(box);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), NULL);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), NULL);
    return run_tool(box);
}

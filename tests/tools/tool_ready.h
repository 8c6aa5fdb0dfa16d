// The "ready <x> <y>" line of the small GTK test tools: the screen point at the centre of the
// widget, printed once it is mapped, so that a test knows where to point.
#pragma once
#include <gtk/gtk.h>
#include <stdio.h>

static gboolean print_ready_on_map(GtkWidget* widget, GdkEvent* event, gpointer user) {
    (void)event, (void)user;
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    printf("ready %d %d\n", x + a.width / 2, y + a.height / 2);
    fflush(stdout);
    return FALSE;
}

// A window at the top left of the screen holding one labelled event box, the tool's drag or drop
// area; answers the box.
static GtkWidget* tool_window(const char* title, int width, int height, const char* label) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new(label));
    gtk_container_add(GTK_CONTAINER(window), box);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    return box;
}

// Shows the tool's window, prints "ready" once the box is on screen, and runs until closed.
static int run_tool(GtkWidget* box) {
    g_signal_connect(box, "map-event", G_CALLBACK(print_ready_on_map), NULL);
    gtk_widget_add_events(box, GDK_STRUCTURE_MASK);
    gtk_widget_show_all(gtk_widget_get_toplevel(box));
    gtk_main();
    return 0;
}

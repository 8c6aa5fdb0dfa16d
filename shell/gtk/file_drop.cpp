/*
 * Watches a widget's drag signals and delivers the dropped files' paths once per drop. Data may
 * arrive before the drop, while the drag hovers, or only after it; context_, paths_ and pending_
 * tie the two signals together in either order.
 */
#include "shell/gtk/file_drop.h"

#include "base/text.h"

namespace vistelo::gtk {

namespace {

std::vector<std::string> uri_list_paths(GtkSelectionData* data) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return paths;
    for (gchar** u = uris; *u; ++u) {
        // Null for a URI that is not a local file, which is skipped, as are paths that are not
        // UTF-8.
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

FileDrop::FileDrop(GtkWidget* target, Deliver on_drop) : deliver_(std::move(on_drop)) {
    // The handlers keep a raw `this`, so the object must outlive the target's signals.
    g_signal_connect(target, "drag-data-received", G_CALLBACK(on_drag_data), this);
    g_signal_connect(target, "drag-drop", G_CALLBACK(on_drag_drop), this);
}

// The view asks for the data while the drag moves over it; the drop itself is what counts.
void FileDrop::on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                            guint, guint, gpointer self) {
    auto* d = static_cast<FileDrop*>(self);
    // A source widget means the drag began in this program.
    if (gtk_drag_get_source_widget(context)) return;
    GdkAtom target = gtk_selection_data_get_target(data);
    if (target != gdk_atom_intern_static_string("text/uri-list")) return;
    // Another context is a new drag, so a drop still pending from the old one is forgotten.
    if (d->context_ != context) {
        d->context_ = context;
        d->pending_ = false;
    }
    d->paths_ = uri_list_paths(data);
    if (d->pending_) d->deliver();
}

gboolean FileDrop::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                gpointer self) {
    auto* d = static_cast<FileDrop*>(self);
    if (gtk_drag_get_source_widget(context)) return FALSE;
    if (d->context_ == context && !d->paths_.empty()) {
        d->deliver();
        // FALSE lets the widget's other handlers see the drop too.
        return FALSE;
    }
    d->context_ = context;
    d->paths_.clear();
    // No paths yet: on_drag_data delivers when they arrive.
    d->pending_ = true;
    GdkAtom uris = gdk_atom_intern_static_string("text/uri-list");
    if (g_list_find(gdk_drag_context_list_targets(context), uris))
        gtk_drag_get_data(widget, context, uris, time);
    return FALSE;
}

void FileDrop::deliver() {
    // State is reset before the callback runs, so it starts clean for the next drag.
    std::vector<std::string> paths = std::move(paths_);
    paths_.clear();
    pending_ = false;
    context_ = nullptr;
    if (paths.empty()) return;
    deliver_(std::move(paths));
}

}  // namespace vistelo::gtk

#include "shell/gtk/clipboard.h"

#include <gtk/gtk.h>

#include <memory>

namespace vistelo::gtk {

namespace {

struct HtmlClip {
    std::string html, text;
};

GtkClipboard* desktop_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

}  // namespace

void clipboard_write_text(const std::string& text) {
    gtk_clipboard_set_text(desktop_clipboard(), text.c_str(), static_cast<gint>(text.size()));
}

void clipboard_write_html(const std::string& html, const std::string& alt_text) {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, 1);
    gtk_target_list_add_text_targets(list, 2);
    int count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    auto* clip = new HtmlClip{html, alt_text};
    gtk_clipboard_set_with_data(
        desktop_clipboard(), targets, static_cast<guint>(count),
        [](GtkClipboard*, GtkSelectionData* data, guint info, gpointer p) {
            auto* c = static_cast<HtmlClip*>(p);
            if (info == 1)
                gtk_selection_data_set(data, gdk_atom_intern_static_string("text/html"), 8,
                                       reinterpret_cast<const guchar*>(c->html.data()),
                                       static_cast<gint>(c->html.size()));
            else
                gtk_selection_data_set_text(data, c->text.c_str(),
                                            static_cast<gint>(c->text.size()));
        },
        [](GtkClipboard*, gpointer p) { delete static_cast<HtmlClip*>(p); }, clip);
    gtk_target_table_free(targets, count);
}

void clipboard_read_text(std::function<void(std::optional<std::string>)> done) {
    using Done = std::function<void(std::optional<std::string>)>;
    gtk_clipboard_request_text(
        desktop_clipboard(),
        [](GtkClipboard*, const gchar* text, gpointer p) {
            std::unique_ptr<Done> finish(static_cast<Done*>(p));
            (*finish)(text ? std::optional<std::string>(text) : std::nullopt);
        },
        new Done(std::move(done)));
}

}  // namespace vistelo::gtk

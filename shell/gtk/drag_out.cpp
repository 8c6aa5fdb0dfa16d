/*
 * Drags files out of the window and reports how the drag ended. The page's JSON is first checked
 * and its paths turned into file URIs; these then go into a Running attached to an invisible
 * widget, which acts as the drag's source. GTK's signals reach the Running through that widget: a
 * failure sets a flag, and the end of the drag reads the flag, reports the outcome and schedules
 * the widget's destruction, which frees the Running.
 */
#include "shell/gtk/drag_out.h"

#include <memory>

namespace vistelo::gtk {

namespace {

using json = nlohmann::json;
using Done = std::function<void(Result<DragOutEnd>)>;

// What a drag holds while it runs; owned by its invisible source widget.
struct Running {
    std::vector<std::string> uris;
    GdkPixbuf* icon = nullptr;
    Done done;
    // Set by on_failed and read by on_end, which GTK signals afterwards.
    bool failed = false;
    ~Running() {
        if (icon) g_object_unref(icon);
    }
};

// The caller owns the returned reference. Null means the URL or picture was unreadable, and the
// drag then goes ahead without a picture of its own.
GdkPixbuf* pixbuf_from_data_url(const std::string& url) {
    auto bytes = data_url_bytes(url);
    if (!bytes) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()),
                                bytes->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader drops its own reference when it is released below, so the pixbuf needs one
        // more to outlive it.
        if (pixbuf) g_object_ref(pixbuf);
    } else {
        // A loader has to be closed before its last reference goes; closing it a second time does
        // nothing.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

Running* running_of(GtkWidget* source) {
    return static_cast<Running*>(g_object_get_data(G_OBJECT(source), "vistelo-drag"));
}

void on_begin(GtkWidget* source, GdkDragContext* context, gpointer) {
    Running* d = running_of(source);
    // The pointer holds the picture at its centre: a 120 by 80 icon gets the hot spot 60, 40.
    if (d->icon)
        gtk_drag_set_icon_pixbuf(context, d->icon, gdk_pixbuf_get_width(d->icon) / 2,
                                 gdk_pixbuf_get_height(d->icon) / 2);
}

void on_data_get(GtkWidget* source, GdkDragContext*, GtkSelectionData* data, guint, guint,
                 gpointer) {
    std::vector<gchar*> list;
    for (auto& u : running_of(source)->uris) list.push_back(u.data());
    // GTK reads the array up to this null. The entries only borrow the strings, which stay in the
    // Running.
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
}

gboolean on_failed(GtkWidget* source, GdkDragContext*, GtkDragResult, gpointer) {
    running_of(source)->failed = true;
    return FALSE;
}

void on_end(GtkWidget* source, GdkDragContext*, gpointer) {
    Running* d = running_of(source);
    d->done(d->failed ? DragOutEnd::cancelled : DragOutEnd::dropped);
    // Destroyed after the drag machinery is done with it.
    g_idle_add(
        [](gpointer p) -> gboolean {
            gtk_widget_destroy(GTK_WIDGET(p));
            return G_SOURCE_REMOVE;
        },
        source);
}

}  // namespace

// One unusable entry rejects the whole list, so a drag never carries only part of the files asked
// for. The image is optional and ignored unless it is text.
Result<DragOut> read_drag_out(const json& spec) {
    if (!spec.is_object() || !spec.contains("item") || !spec["item"].is_array() ||
        spec["item"].empty())
        return fail("拖出需要至少一个文件");
    DragOut drag;
    for (const auto& item : spec["item"]) {
        if (!item.is_string()) return fail("拖出的路径应为文本");
        std::string path = item;
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (!uri) return fail("不是绝对路径：" + path);
        drag.uris.emplace_back(uri);
        g_free(uri);
    }
    if (spec.contains("image") && spec["image"].is_string()) drag.icon_data_url = spec["image"];
    return drag;
}

void start_drag_out(ShellWindow& window, DragOut drag, Done done) {
    auto running = std::make_unique<Running>();
    running->uris = std::move(drag.uris);
    if (!drag.icon_data_url.empty()) running->icon = pixbuf_from_data_url(drag.icon_data_url);
    // The drag has to start from a real button press. Without one the function ends before the
    // widget exists, and the unique_ptr frees the Running with its icon.
    const GdkEvent* press = window.last_press();
    if (!press) return done(fail("没有按下的鼠标键"));
    running->done = std::move(done);
    // A card dragged inside the page leaves the window still carrying the page's own drag, which
    // holds the pointer and offers no files: it gives way to the file drag. Its grab is newer than
    // the press, so the file drag grabs at the current time instead of the press's.
    GdkEvent* start = gdk_event_copy(press);
    if (GdkDragContext* page = window.page_drag()) {
        gtk_drag_cancel(page);
        start->button.time = GDK_CURRENT_TIME;
    }

    GtkWidget* source =
        gtk_invisible_new_for_screen(gtk_widget_get_screen(GTK_WIDGET(window.toplevel())));
    gtk_widget_realize(source);
    // From here the widget owns the Running, and destroying the widget deletes it. The handlers
    // are connected before the drag begins because drag-begin is sent while it is being started.
    g_object_set_data_full(G_OBJECT(source), "vistelo-drag", running.release(),
                           [](gpointer p) { delete static_cast<Running*>(p); });
    g_signal_connect(source, "drag-begin", G_CALLBACK(on_begin), nullptr);
    g_signal_connect(source, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
    g_signal_connect(source, "drag-failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(source, "drag-end", G_CALLBACK(on_end), nullptr);

    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    // Copy only: the receiving program must never move the user's original away.
    GdkDragContext* context = gtk_drag_begin_with_coordinates(
        source, targets, GDK_ACTION_COPY, static_cast<gint>(start->button.button), start, -1, -1);
    gtk_target_list_unref(targets);
    gdk_event_free(start);
    // Without a context the drag never started, so the answer is given here. It comes before the
    // destroy, since `done` lives in the Running that goes with the widget.
    if (!context) {
        running_of(source)->done(fail("拖动没有开始"));
        gtk_widget_destroy(source);
    }
}

std::optional<std::string> data_url_bytes(const std::string& url) {
    if (url.rfind("data:", 0) != 0) return std::nullopt;
    auto comma = url.find(',');
    if (comma == std::string::npos) return std::nullopt;
    std::string head = url.substr(5, comma - 5);
    std::string body = url.substr(comma + 1);
    // For `data:image/png;base64,AAEC` the head is `image/png;base64` and the body `AAEC`, which
    // decodes to the three bytes 0, 1, 2.
    if (head.size() >= 7 && head.compare(head.size() - 7, 7, ";base64") == 0) {
        gsize length = 0;
        guchar* bytes = g_base64_decode(body.c_str(), &length);
        if (!bytes) return std::nullopt;
        std::string out(reinterpret_cast<char*>(bytes), length);
        g_free(bytes);
        return out;
    }
    // Other bodies are percent-encoded: `%41b` becomes `Ab`. A malformed escape or an encoded zero
    // byte gives null, and so no result.
    gchar* plain = g_uri_unescape_string(body.c_str(), nullptr);
    if (!plain) return std::nullopt;
    std::string out(plain);
    g_free(plain);
    return out;
}

}  // namespace vistelo::gtk

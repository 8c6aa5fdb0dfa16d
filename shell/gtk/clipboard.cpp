/*
 * Puts text, HTML or a set of formats on the desktop clipboard and reads text and pictures back,
 * all through GTK's callbacks. Offering custom data gives GTK a heap object and two functions: one
 * serves a format when a program asks for it, the other deletes the object when the clipboard
 * changes hands. Reading moves the caller's function to the heap, and the callback that finally
 * calls it also frees it. A picture is first asked for as PNG bytes, then as whatever image GTK
 * can convert.
 */
#include "shell/gtk/clipboard.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "shell/clipboard.h"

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
    // The last argument is the info number that the callback below gets back: 1 asks for the HTML,
    // 2 stands for the plain-text targets and gets the alternative text.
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
    // GTK has made its own copy of the target table by now, so ours can go while the offer stands.
    gtk_target_table_free(targets, count);
}

void clipboard_read_text(std::function<void(std::optional<std::string>)> done) {
    using Done = std::function<void(std::optional<std::string>)>;
    gtk_clipboard_request_text(
        desktop_clipboard(),
        [](GtkClipboard*, const gchar* text, gpointer p) {
            // Takes ownership back from the raw pointer, so the function is freed once it has been
            // called.
            std::unique_ptr<Done> finish(static_cast<Done*>(p));
            (*finish)(text ? std::optional<std::string>(text) : std::nullopt);
        },
        new Done(std::move(done)));
}

}  // namespace vistelo::gtk

namespace vistelo {

namespace gtk {

namespace {

// What we offer, kept until the desktop tells us another program took the clipboard.
struct Offer {
    // A format's position in this list is its info number, so the order must not change while the
    // offer stands.
    std::vector<ClipboardFormat> formats;
};

// Converts 8-bit RGB or RGBA into tightly packed RGBA; a null pixbuf becomes an error, so callers
// can pass on GTK's result unchecked. A 3 by 2 picture gives 3 * 2 * 4 = 24 bytes.
Result<ClipboardPixels> pixels_of(GdkPixbuf* pixbuf) {
    if (!pixbuf) return fail("no picture");
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    if (w <= 0 || h <= 0 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        (channels != 3 && channels != 4))
        return fail("unsupported picture layout");
    ClipboardPixels out;
    out.width = static_cast<std::uint32_t>(w);
    out.height = static_cast<std::uint32_t>(h);
    out.rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
    // Source rows may be padded: an RGB row of 3 pixels uses 9 bytes but may span 12. Rows are
    // therefore found by the stride, with the offset widened before multiplying so that a large
    // picture does not overflow an int.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < h; ++y) {
        const guchar* row = src + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint8_t* dst = out.rgba.data() + static_cast<std::size_t>(y) * w * 4;
        for (int x = 0; x < w; ++x) {
            dst[4 * x] = row[channels * x];
            dst[4 * x + 1] = row[channels * x + 1];
            dst[4 * x + 2] = row[channels * x + 2];
            // RGB has no alpha, so its pixels become fully opaque.
            dst[4 * x + 3] = channels == 4 ? row[channels * x + 3] : 0xFF;
        }
    }
    return out;
}

Result<ClipboardPixels> decode_png(const guchar* bytes, gsize size) {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    if (!loader) {
        std::string reason = error ? error->message : "no PNG loader";
        g_clear_error(&error);
        return fail(std::move(reason));
    }
    const bool written = gdk_pixbuf_loader_write(loader, bytes, size, &error);
    // Closing also tells the loader that the data is complete, so a truncated PNG shows up here.
    // After a failed write no error is collected, because the first one is still held and must not
    // be overwritten.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    Result<ClipboardPixels> out = fail(error ? error->message : "unreadable PNG");
    // The pixbuf belongs to the loader, so its pixels are copied out before the loader is
    // released.
    if (written && closed) out = pixels_of(gdk_pixbuf_loader_get_pixbuf(loader));
    g_clear_error(&error);
    g_object_unref(loader);
    return out;
}

using ImageDone = std::function<void(Result<ClipboardPixels>)>;

// Takes over `done` and deletes it after the call. With no usable image GTK passes null, which
// reaches the caller as an error.
void request_any_image(GtkClipboard* clipboard, ImageDone* done) {
    gtk_clipboard_request_image(
        clipboard,
        [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer p) {
            std::unique_ptr<ImageDone> finish(static_cast<ImageDone*>(p));
            (*finish)(pixels_of(pixbuf));
        },
        done);
}

class GtkClipboardService : public Clipboard {
  public:
    Result<void> offer(std::vector<ClipboardFormat> formats) override {
        std::vector<GtkTargetEntry> targets;
        targets.reserve(formats.size());
        for (std::size_t i = 0; i < formats.size(); ++i)
            targets.push_back(GtkTargetEntry{const_cast<gchar*>(formats[i].mime.c_str()), 0,
                                             static_cast<guint>(i)});
        // Owned by the clipboard once the offer is taken; the clear callback then deletes it.
        auto* offer = new Offer{std::move(formats)};
        // The entries point into `formats`, which the offer now owns; GTK copies them.
        for (std::size_t i = 0; i < targets.size(); ++i)
            targets[i].target = const_cast<gchar*>(offer->formats[i].mime.c_str());
        const gboolean taken = gtk_clipboard_set_with_data(
            desktop_clipboard(), targets.data(), static_cast<guint>(targets.size()),
            [](GtkClipboard*, GtkSelectionData* data, guint info, gpointer p) {
                const auto& formats = static_cast<Offer*>(p)->formats;
                if (info >= formats.size()) return;
                const auto& f = formats[info];
                gtk_selection_data_set(data, gdk_atom_intern(f.mime.c_str(), FALSE), 8,
                                       reinterpret_cast<const guchar*>(f.bytes.data()),
                                       static_cast<gint>(f.bytes.size()));
            },
            [](GtkClipboard*, gpointer p) { delete static_cast<Offer*>(p); }, offer);
        // When GTK refuses the offer it ignores both callbacks, so nothing else would free this.
        if (!taken) {
            delete offer;
            return fail("无法占用剪贴板");
        }
        // Every form goes to the clipboard manager when we store.
        gtk_clipboard_set_can_store(desktop_clipboard(), nullptr, 0);
        return ok();
    }

    void read_image(std::function<void(Result<ClipboardPixels>)> done) override {
        gtk_clipboard_request_contents(
            desktop_clipboard(), gdk_atom_intern_static_string("image/png"),
            [](GtkClipboard* clipboard, GtkSelectionData* data, gpointer p) {
                // The length is negative when the owner supplies no PNG. That case, empty data and
                // a PNG that does not decode all fall through to the general image request.
                const gint length = data ? gtk_selection_data_get_length(data) : -1;
                if (length > 0) {
                    auto png =
                        decode_png(gtk_selection_data_get_data(data), static_cast<gsize>(length));
                    if (png) {
                        // Exactly one path takes over the function: this one on success, or
                        // request_any_image below. Taking it before the decode has succeeded would
                        // leave the fallback with a freed pointer.
                        std::unique_ptr<ImageDone> finish(static_cast<ImageDone*>(p));
                        (*finish)(std::move(png));
                        return;
                    }
                }
                request_any_image(clipboard, static_cast<ImageDone*>(p));
            },
            new ImageDone(std::move(done)));
    }

    void store() override { gtk_clipboard_store(desktop_clipboard()); }
};

}  // namespace

}  // namespace gtk

std::shared_ptr<Clipboard> gtk::make_gtk_clipboard() {
    return std::make_shared<GtkClipboardService>();
}

}  // namespace vistelo

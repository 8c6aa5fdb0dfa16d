/*
 * Decodes an image file into an upright cairo surface and draws it in a drawing area laid over the
 * page. A JPEG may be decoded reduced, so the result carries both the pixels and the full upright
 * size: the layer works out the picture's place from the full size, then resamples the pixels to
 * it. Each draw computes that place afresh from the widget's current size and scale, while the
 * resampled copy is kept between draws. A single slot at the end holds a window built early until
 * someone asks for its label.
 */
#include "shell/gtk/first_picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "shell/picture_fit.h"

namespace vistelo::gtk {

namespace {

// The loader is asked for the size its JPEG decoder reaches by scaling in the DCT, so that no
// resampling pass follows; other formats decode whole.
struct SizeRequest {
    // Set by the caller; 0 or less means a whole decode.
    int long_edge = 0;
    int width = 0, height = 0;  // as stored, before any turn
};

// Runs inside the loader's write, once the header is read and before pixels are allocated, the
// only time a new size can be set. The stored size is noted for every format, since a reduced
// pixbuf no longer tells it.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* request = static_cast<SizeRequest*>(data);
    request->width = width;
    request->height = height;
    const int long_edge = request->long_edge;
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    gchar* name = format ? gdk_pixbuf_format_get_name(format) : nullptr;
    const bool jpeg = name && std::string_view(name) == "jpeg";
    g_free(name);
    if (!jpeg || long_edge <= 0) return;
    // Halves while the longer side stays at least long_edge. For 6000x4000 and 1200: 3000 and 1500
    // pass, 750 does not, so denom ends at 4 and the decode is 1500x1000.
    int denom = 1;
    while (denom < 8 && std::max(width, height) / (denom * 2) >= long_edge) denom *= 2;
    // Rounded up, so an odd edge keeps its last partial pixel: 4001 over 4 gives 1001.
    if (denom > 1)
        gdk_pixbuf_loader_set_size(loader, (width + denom - 1) / denom,
                                   (height + denom - 1) / denom);
}

// Returns a reference the caller must release, or null with `error` set. The direct path for a
// whole decode leaves the request's width and height at 0.
GdkPixbuf* load_pixbuf(const std::string& path, SizeRequest& request, GError** error) {
    if (request.long_edge <= 0) return gdk_pixbuf_new_from_file(path.c_str(), error);
    gchar* bytes = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &bytes, &length, error)) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &request);
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes), length, error);
    g_free(bytes);
    // A loader must be closed before its last reference goes, even after a failed write. The error
    // is then not passed again, because a GError that is already set must not be overwritten.
    // Closing also reports a file that ends too early.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? error : nullptr);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the pixbuf it returns, so it needs a reference of its own to outlive the
    // loader.
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

}  // namespace

Result<DecodedPicture> decode_first_picture(const std::string& path, int long_edge) {
    GError* error = nullptr;
    SizeRequest request{long_edge};
    GdkPixbuf* raw = load_pixbuf(path, request, &error);
    if (!raw) {
        std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return fail("the picture does not decode: " + why);
    }
    // Orientations 5 to 8 turn the picture a quarter.
    const char* orientation = gdk_pixbuf_get_option(raw, "orientation");
    // Read before `raw` is released, as the option string belongs to it.
    const bool turned = orientation && orientation[0] >= '5' && orientation[0] <= '8';
    GdkPixbuf* upright = gdk_pixbuf_apply_embedded_orientation(raw);
    g_object_unref(raw);
    if (!upright) return fail("the picture does not turn upright");
    const int width = gdk_pixbuf_get_width(upright), height = gdk_pixbuf_get_height(upright);
    // Cairo answers a failed allocation with a surface in an error state, not null, and drawing on
    // it does nothing. One status check after the drawing therefore covers all the steps.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gdk_cairo_set_source_pixbuf(cr, upright, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    g_object_unref(upright);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return fail("no room for the decoded picture");
    }
    DecodedPicture decoded{PictureSurface(surface, cairo_surface_destroy), width, height};
    // Replaces the reduced size with the full one. A JPEG stored 6000x4000 with orientation 6 and
    // decoded at a quarter has a 1000x1500 surface, but reports 4000x6000.
    if (request.width > 0 && request.height > 0) {
        decoded.width = turned ? request.height : request.width;
        decoded.height = turned ? request.width : request.height;
    }
    return decoded;
}

// The returned surface is borrowed: it belongs to picture_ or sized_, and a later call with
// another size may free it. Only one resampled size is kept, so a resize makes a new copy.
cairo_surface_t* FirstPictureLayer::sized(int width, int height) {
    cairo_surface_t* picture = picture_.surface.get();
    const int pw = cairo_image_surface_get_width(picture);
    const int ph = cairo_image_surface_get_height(picture);
    if (width == pw && height == ph) return picture;
    if (sized_ && cairo_image_surface_get_width(sized_.get()) == width &&
        cairo_image_surface_get_height(sized_.get()) == height)
        return sized_.get();
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(out);
    cairo_scale(cr, double(width) / pw, double(height) / ph);
    cairo_set_source_surface(cr, picture, 0, 0);
    // The decode is made for the window, so the picture is mostly shrunk by less than half,
    // where bilinear sampling differs from the page's resampler by about half a level; cairo's
    // good filter would cost 20 ms of a 1200 px picture on the way to the first frame.
    const bool near_size = width * 2 >= pw && height * 2 >= ph;
    // From 1500 px wide, 800 takes the bilinear filter (1600 >= 1500) and 700 the good one (1400 <
    // 1500); the height must pass as well.
    cairo_pattern_set_filter(cairo_get_source(cr),
                             near_size ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_GOOD);
    // Samples beyond the edge repeat the edge pixels; otherwise the border would blend with
    // transparency and let the background through.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_destroy(cr);
    sized_ = PictureSurface(out, cairo_surface_destroy);
    return out;
}

FirstPictureLayer::FirstPictureLayer(GtkOverlay* overlay, DecodedPicture picture,
                                     const FirstPicture& spec, Cover cover)
    : picture_(std::move(picture)), spec_(spec) {
    area_ = gtk_drawing_area_new();
    // Takes the floating reference, so area_ stays valid for the destructor even when the overlay
    // has been destroyed first.
    g_object_ref_sink(area_);
    gtk_widget_set_halign(area_, GTK_ALIGN_FILL);
    gtk_widget_set_valign(area_, GTK_ALIGN_FILL);
    if (cover == Cover::box) {
        // Only the box is the layer's: a paint of it redraws nothing of the page around it.
        gtk_widget_set_margin_top(area_, static_cast<int>(std::lround(spec.top)));
        gtk_widget_set_margin_end(area_, static_cast<int>(std::lround(spec.right)));
        gtk_widget_set_margin_bottom(area_, static_cast<int>(std::lround(spec.bottom)));
        gtk_widget_set_margin_start(area_, static_cast<int>(std::lround(spec.left)));
        // Rounded just as the margins are, so that subtracting the origin turns window coordinates
        // into exact widget ones.
        origin_x_ = std::lround(spec.left);
        origin_y_ = std::lround(spec.top);
        // The margins already take these insets off. In a 1000 px window with left 40 and right 60
        // the widget is 900 wide; kept insets would make on_draw fit the picture into 800.
        spec_.top = spec_.right = spec_.bottom = spec_.left = 0;
    }
    g_signal_connect(area_, "draw", G_CALLBACK(on_draw), this);
    gtk_overlay_add_overlay(overlay, area_);
    gtk_overlay_set_overlay_pass_through(overlay, area_, TRUE);
    gtk_widget_show(area_);
}

void FirstPictureLayer::on_first_paint(std::function<void()> painted) {
    painted_ = std::move(painted);
}

FirstPictureLayer::~FirstPictureLayer() {
    // The handler holds a bare pointer to this layer, so it must go before the widget, which
    // another reference could keep alive. The parent is null when the overlay has already let go
    // of the widget.
    g_signal_handlers_disconnect_by_data(area_, this);
    if (GtkWidget* parent = gtk_widget_get_parent(area_))
        gtk_container_remove(GTK_CONTAINER(parent), area_);
    g_object_unref(area_);
}

gboolean FirstPictureLayer::on_draw(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* layer = static_cast<FirstPictureLayer*>(self);
    const FirstPicture& spec = layer->spec_;
    const double width = gtk_widget_get_allocated_width(widget);
    const double height = gtk_widget_get_allocated_height(widget);
    const double scale = gtk_widget_get_scale_factor(widget);

    // The size to fit comes from the spec if given, else from the picture's full size. An answer
    // of fit_for_box with both sides above zero overrides either.
    auto fit_width =
        spec.fit_width ? spec.fit_width : static_cast<std::uint32_t>(layer->picture_.width);
    auto fit_height =
        spec.fit_height ? spec.fit_height : static_cast<std::uint32_t>(layer->picture_.height);
    if (spec.fit_for_box) {
        // The box as the page measures it: its CSS size in screen pixels, rounded up.
        const double box_w = std::ceil((width - spec.left - spec.right) * scale);
        const double box_h = std::ceil((height - spec.top - spec.bottom) * scale);
        // Guards the casts below: insets larger than the widget make the box negative, which has
        // no defined unsigned value.
        if (box_w >= 1 && box_h >= 1) {
            const Size shown = spec.fit_for_box(
                {static_cast<std::uint32_t>(box_w), static_cast<std::uint32_t>(box_h)});
            if (shown.width && shown.height) {
                fit_width = shown.width;
                fit_height = shown.height;
            }
        }
    }
    PixelRect at = fit_picture(spec.left, spec.top, width - spec.left - spec.right,
                               height - spec.top - spec.bottom, fit_width, fit_height, scale);
    if (spec.replaces) {
        // Only the page's picture and this one's place are painted over; the page shows around
        // them, its shadows there included.
        const auto& [x, y, w, h] = *spec.replaces;
        // The replaced rectangle is in window coordinates and needs the origin taken off; `at` is
        // already relative to the widget, but in screen pixels.
        cairo_rectangle(cr, x - layer->origin_x_, y - layer->origin_y_, w, h);
        cairo_rectangle(cr, at.x / scale, at.y / scale, at.width / scale, at.height / scale);
        // Winding keeps the overlap of the two rectangles inside the clip; even-odd would cut it
        // out.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_clip(cr);
    }
    if (!spec.uncovered.empty()) {
        cairo_rectangle(cr, 0, 0, width, height);
        for (const auto& [x, y, w, h] : spec.uncovered)
            cairo_rectangle(cr, x - layer->origin_x_, y - layer->origin_y_, w, h);
        // Even-odd makes holes: a point in the widget and in one uncovered rectangle is enclosed
        // twice and so left out. This clip narrows the one set above, if any.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_clip(cr);
    }
    cairo_set_source_rgba(cr, spec.background.r / 255.0, spec.background.g / 255.0,
                          spec.background.b / 255.0, 1.0);
    // Fills all that the clip leaves, so the bars beside a fitted picture get the background too.
    cairo_paint(cr);
    // Nothing of the picture was drawn, so the first-paint callback stays waiting for a later
    // draw.
    if (at.width <= 0 || at.height <= 0) return TRUE;
    // Drawn in screen pixels, as the page's picture is.
    cairo_save(cr);
    cairo_scale(cr, 1.0 / scale, 1.0 / scale);
    // Drawn unscaled: a transformed source would go to the display server whole and be
    // resampled there, for every paint.
    cairo_set_source_surface(cr, layer->sized(at.width, at.height), at.x, at.y);
    cairo_rectangle(cr, at.x, at.y, at.width, at.height);
    cairo_fill(cr);
    cairo_restore(cr);
    // Emptied before it runs, so later draws do not call it again.
    if (layer->painted_) std::exchange(layer->painted_, nullptr)();
    return TRUE;
}

namespace {

std::unique_ptr<EarlyWindow>& early_window_slot() {
    static std::unique_ptr<EarlyWindow> slot;
    return slot;
}

}  // namespace

void keep_early_window(std::unique_ptr<EarlyWindow> window) {
    // A window still held here is destroyed with its picture layer when another is kept.
    early_window_slot() = std::move(window);
}

// Hands ownership over once: a later call finds the slot empty. A different label gets null and
// leaves the window in place for its own.
std::unique_ptr<EarlyWindow> take_early_window(const std::string& label) {
    auto& slot = early_window_slot();
    if (!slot || slot->label != label) return nullptr;
    return std::move(slot);
}

}  // namespace vistelo::gtk

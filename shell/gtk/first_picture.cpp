#include "shell/gtk/first_picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include "shell/picture_fit.h"

namespace vistelo::gtk {

Result<PictureSurface> decode_first_picture(const std::string& path) {
    GError* error = nullptr;
    GdkPixbuf* raw = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (!raw) {
        std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return fail("the picture does not decode: " + why);
    }
    GdkPixbuf* upright = gdk_pixbuf_apply_embedded_orientation(raw);
    g_object_unref(raw);
    if (!upright) return fail("the picture does not turn upright");
    const int width = gdk_pixbuf_get_width(upright), height = gdk_pixbuf_get_height(upright);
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
    return PictureSurface(surface, cairo_surface_destroy);
}

FirstPictureLayer::FirstPictureLayer(GtkOverlay* overlay, PictureSurface picture,
                                     const FirstPicture& spec)
    : picture_(std::move(picture)), spec_(spec) {
    area_ = gtk_drawing_area_new();
    g_object_ref_sink(area_);
    gtk_widget_set_halign(area_, GTK_ALIGN_FILL);
    gtk_widget_set_valign(area_, GTK_ALIGN_FILL);
    g_signal_connect(area_, "draw", G_CALLBACK(on_draw), this);
    gtk_overlay_add_overlay(overlay, area_);
    gtk_overlay_set_overlay_pass_through(overlay, area_, TRUE);
    gtk_widget_show(area_);
}

FirstPictureLayer::~FirstPictureLayer() {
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

    cairo_set_source_rgba(cr, spec.background.r / 255.0, spec.background.g / 255.0,
                          spec.background.b / 255.0, 1.0);
    cairo_paint(cr);

    cairo_surface_t* picture = layer->picture_.get();
    const int pw = cairo_image_surface_get_width(picture);
    const int ph = cairo_image_surface_get_height(picture);
    PixelRect at = fit_picture(spec.left, spec.top, width - spec.left - spec.right,
                               height - spec.top - spec.bottom, static_cast<std::uint32_t>(pw),
                               static_cast<std::uint32_t>(ph), scale);
    if (at.width <= 0 || at.height <= 0) return TRUE;
    // Drawn in screen pixels, as the page's picture is.
    cairo_save(cr);
    cairo_scale(cr, 1.0 / scale, 1.0 / scale);
    cairo_rectangle(cr, at.x, at.y, at.width, at.height);
    cairo_clip(cr);
    cairo_translate(cr, at.x, at.y);
    cairo_scale(cr, double(at.width) / pw, double(at.height) / ph);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
    return TRUE;
}

}  // namespace vistelo::gtk

// The cursor toast: a popup window (override-redirect, so no window manager places, decorates
// or focuses it) shaped to its pill and with an empty input shape, so clicks pass through.
#include "shell/toast_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>

#include "shell/app_shell.h"

namespace vistelo {

namespace {

// Adds a pill-shaped path: a half circle at the right end, then one at the left, with cairo
// joining them by straight lines. For a height of 30 the radius is 15. The caller fills the path.
void rounded(cairo_t* cr, double x, double y, double w, double h) {
    const double r = h / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, M_PI / 2);
    cairo_arc(cr, x + r, y + r, r, M_PI / 2, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Holds the state of one reusable popup. Apart from construction, the window and the text, scale
// and size fields are touched in tasks posted to the main thread or in the draw handler, so they
// need no lock.
class GtkToastWindow : public ToastWindow {
  public:
    // Must run on the GTK main thread, since it creates widgets directly instead of posting.
    explicit GtkToastWindow(MainThread& main_thread) : main_thread_(main_thread) {
        window_ = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_window_set_title(GTK_WINDOW(window_), "提示");
        gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
        gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
        gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
        gtk_widget_set_app_paintable(window_, TRUE);
        g_signal_connect(window_, "draw", G_CALLBACK(on_draw), this);
        // Realizing creates the X window without showing it, so its id is known before the first
        // show. The id is stored once, which lets native_handle answer without posting.
        gtk_widget_realize(window_);
        handle_ = GDK_WINDOW_XID(gtk_widget_get_window(window_));
    }

    Result<void> show(const std::string& message, const std::string& kind, Position at, Size size,
                      double scale) override {
        // The arguments are captured by value because the task may run after the caller has
        // returned. The ok below therefore means that the request was handed over, not that the
        // toast is visible.
        main_thread_.post([this, message, kind, at, size, scale] {
            message_ = message;
            kind_ = kind;
            scale_ = scale > 0 ? scale : 1;
            const int box_w = std::max<int>(1, int(size.width));
            const int box_h = std::max<int>(1, int(size.height));
            // Only the pill is the window: without a compositor nothing could be transparent.
            measure(box_w, box_h);
            gtk_window_resize(GTK_WINDOW(window_), pill_w_, pill_h_);
            // The pill starts at the box's left edge and is centred in its height: a box 40 high
            // with a pill 32 high moves it down by 4.
            gtk_window_move(GTK_WINDOW(window_), at.x, at.y + (box_h - pill_h_) / 2);
            apply_shapes();
            gtk_widget_show(window_);
            gdk_window_raise(gtk_widget_get_window(window_));
            // A toast that is already visible may get new text at the same size, which would not
            // cause a redraw by itself.
            gtk_widget_queue_draw(window_);
        });
        return ok();
    }

    void hide() override {
        main_thread_.post([this] { gtk_widget_hide(window_); });
    }

    std::uint64_t native_handle() const override { return handle_; }

  private:
    // Builds a new layout from the current message and scale; the caller must unref it. measure
    // and draw both use it, so the text is drawn with the font it was measured with.
    PangoLayout* layout() {
        PangoLayout* layout = gtk_widget_create_pango_layout(window_, message_.c_str());
        PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK SC");
        // An absolute size is in device units, so the text follows scale_ and not the desktop's
        // font resolution as well.
        pango_font_description_set_absolute_size(font, 13 * scale_ * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        return layout;
    }

    // Padding 8 × 14, a 7-pixel dot with a gap, the text on one line; at most the box's width
    // less 4 pixels.
    void measure(int box_w, int box_h) {
        PangoLayout* l = layout();
        const int max_w = std::max(1, box_w - int(std::lround(4 * scale_)));
        // Everything but the text takes 43 pixels at scale 1. In a box 300 wide, max_w is 296 and
        // the text may take 253: a text of 100 gives a pill of 143, and a longer one than 253 is
        // ellipsized so that the pill stays within 296.
        const int chrome = int(std::lround((14 + 7 + 8 + 14) * scale_));
        pango_layout_set_width(l, std::max(1, max_w - chrome) * PANGO_SCALE);
        int tw = 0, th = 0;
        pango_layout_get_pixel_size(l, &tw, &th);
        g_object_unref(l);
        pill_w_ = std::min(max_w, tw + chrome);
        pill_h_ = std::min(box_h, th + int(std::lround(16 * scale_)));
        // Keeps the limit rather than the measured width, so draw ellipsizes at the same place as
        // the measurement.
        text_w_ = std::max(1, max_w - chrome);
    }

    void apply_shapes() {
        GdkWindow* gw = gtk_widget_get_window(window_);
        // One bit per pixel is enough, as a window shape either includes a pixel or leaves it out.
        // It is rebuilt at each show because the pill's size follows the text.
        cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, pill_w_, pill_h_);
        cairo_t* cr = cairo_create(mask);
        rounded(cr, 0, 0, pill_w_, pill_h_);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_region_t* shape = gdk_cairo_region_create_from_surface(mask);
        gdk_window_shape_combine_region(gw, shape, 0, 0);
        cairo_region_destroy(shape);
        cairo_surface_destroy(mask);
        // An empty region, not a null one: null would remove the input shape and the toast would
        // take clicks again.
        cairo_region_t* none = cairo_region_create();
        gdk_window_input_shape_combine_region(gw, none, 0, 0);
        cairo_region_destroy(none);
    }

    static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
        static_cast<GtkToastWindow*>(self)->draw(cr);
        // TRUE stops GTK's own drawing of the window after ours.
        return TRUE;
    }

    void draw(cairo_t* cr) {
        const double s = scale_;
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgb(cr, 28 / 255.0, 30 / 255.0, 36 / 255.0);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        // The dot: grey for information, red for errors, violet otherwise.
        if (kind_ == "error")
            cairo_set_source_rgb(cr, 0xE5 / 255.0, 0x48 / 255.0, 0x4D / 255.0);
        else if (kind_ == "info")
            cairo_set_source_rgb(cr, 0x9A / 255.0, 0xA1 / 255.0, 0xAC / 255.0);
        else
            cairo_set_source_rgb(cr, 0x8A / 255.0, 0x4D / 255.0, 0xFF / 255.0);
        // At scale 1 the dot's centre is at 17.5, so it spans 14 to 21; the gap of 8 then puts the
        // text at 29.
        cairo_arc(cr, 14 * s + 3.5 * s, pill_h_ / 2.0, 3.5 * s, 0, 2 * M_PI);
        cairo_fill(cr);
        PangoLayout* l = layout();
        pango_layout_set_width(l, text_w_ * PANGO_SCALE);
        int tw = 0, th = 0;
        pango_layout_get_pixel_size(l, &tw, &th);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_move_to(cr, (14 + 7 + 8) * s, (pill_h_ - th) / 2.0);
        pango_cairo_show_layout(cr, l);
        g_object_unref(l);
    }

    // Not owned; it has to outlive this window, which posts to it.
    MainThread& main_thread_;
    GtkWidget* window_ = nullptr;
    std::uint64_t handle_ = 0;
    std::string message_, kind_;
    double scale_ = 1;
    int pill_w_ = 1, pill_h_ = 1, text_w_ = 1;
};

}  // namespace

std::shared_ptr<ToastWindow> make_gtk_toast_window(MainThread& main_thread) {
    return std::make_shared<GtkToastWindow>(main_thread);
}

}  // namespace vistelo

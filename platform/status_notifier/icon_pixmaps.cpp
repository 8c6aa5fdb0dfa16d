// The tray icon's pictures from the application icon's PNG.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

#include "platform/status_notifier/tray_item.h"

namespace vistelo::platform {

namespace {

// Panel icons are drawn at these sizes; a host picks the nearest and scales less.
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128};

// Copies the pixels out, so the result no longer depends on `pixbuf`. It relies on the 8-bit RGB
// layout that tray_pixmaps_from_png checks for.
TrayPixmap to_argb(GdkPixbuf* pixbuf) {
    TrayPixmap p;
    p.width = gdk_pixbuf_get_width(pixbuf);
    p.height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    p.argb.resize(static_cast<std::size_t>(p.width) * p.height * 4);
    std::uint8_t* out = p.argb.data();
    for (int y = 0; y < p.height; ++y) {
        // Rows start `stride` bytes apart, which can be more than width × channels because of
        // padding, so each row's start is computed afresh.
        const guint8* in = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < p.width; ++x, in += channels, out += 4) {
            // An RGBA pixel 10, 20, 30, 40 is written as 40, 10, 20, 30; without an alpha channel
            // the first byte is 255, opaque.
            out[0] = alpha ? in[3] : 0xFF;
            out[1] = in[0];
            out[2] = in[1];
            out[3] = in[2];
        }
    }
    return p;
}

}  // namespace

Result<std::vector<TrayPixmap>> tray_pixmaps_from_png(std::string_view png) {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    if (loader && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                          png.size(), &error)) {
        gdk_pixbuf_loader_close(loader, &error);
    } else if (loader) {
        // A loader must be closed before its last reference goes. `error` already holds the
        // write's failure, so the close gets nullptr.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    // Borrowed from the loader, which therefore has to outlive the last use of `pixbuf` below.
    GdkPixbuf* pixbuf = loader && !error ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
        std::string text = error ? error->message : "no picture in the PNG data";
        g_clear_error(&error);
        if (loader) g_object_unref(loader);
        return fail(text);
    }

    std::vector<TrayPixmap> pixmaps;
    const int w = gdk_pixbuf_get_width(pixbuf);
    const int h = gdk_pixbuf_get_height(pixbuf);
    const int long_edge = std::max(w, h);
    for (int size : kSizes) {
        // Nothing is enlarged: a 48-pixel icon yields 16, 22, 24 and 32, then itself.
        if (size >= long_edge) break;
        // Keeps the proportions but never reaches zero: 200 × 4 at size 16 gives 16 wide and 4 *
        // 16 / 200 = 0 high, raised to 1.
        int sw = std::max(1, w * size / long_edge);
        int sh = std::max(1, h * size / long_edge);
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, sw, sh, GDK_INTERP_HYPER);
        if (!scaled) continue;
        pixmaps.push_back(to_argb(scaled));
        g_object_unref(scaled);
    }
    pixmaps.push_back(to_argb(pixbuf));
    g_object_unref(loader);
    return pixmaps;
}

}  // namespace vistelo::platform

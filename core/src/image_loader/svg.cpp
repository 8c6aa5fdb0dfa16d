// SVG and SVGZ through librsvg, at one pixel per unit on a canvas of at most 4096 × 4096. Fonts
// are the system's, found through fontconfig.
#include <fcntl.h>
#include <librsvg/rsvg.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "base/text.h"
#include "core/src/image_loader.h"
#include "core/src/image_loader/codecs.h"

namespace vistelo::codec {

namespace {

std::string read_error(std::string_view why) { return format_text("读取SVG失败: {}", why); }

// A gzip stream (SVGZ) inflated; refuses output beyond the per-decode limit so that a small
// hostile file cannot exhaust memory.
Result<std::string> gunzip(Bytes in) {
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return fail(read_error("zlib 初始化失败"));
    std::string out;
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in =
        static_cast<uInt>(std::min<std::size_t>(in.size(), std::numeric_limits<uInt>::max()));
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (out.size() >= kDecodeLimitBytes) {
            inflateEnd(&zs);
            return fail(read_error("解压后的数据过大"));
        }
        const std::size_t at = out.size();
        out.resize(at + std::max<std::size_t>(65536, at));
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        zs.avail_out = static_cast<uInt>(out.size() - at);
        rc = inflate(&zs, Z_NO_FLUSH);
        out.resize(out.size() - zs.avail_out);
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) rc = Z_DATA_ERROR;  // stream ended early
        if (rc != Z_OK && rc != Z_STREAM_END) {
            std::string why = zs.msg ? zs.msg : "invalid gzip data";
            inflateEnd(&zs);
            return fail(read_error(why));
        }
    }
    inflateEnd(&zs);
    return out;
}

// Nearest whole number, halves away from zero, saturated into 0..u32 max.
std::uint32_t to_u32(double v) {
    if (!(v > 0)) return 0;
    const double r = std::round(v);
    if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

// The document's size in pixels: its width and height, else its viewBox, else 100 × 100.
void tree_size(RsvgHandle* h, double& w, double& hgt) {
    if (rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hgt)) return;
    gboolean has_w = FALSE, has_h = FALSE, has_vb = FALSE;
    RsvgLength lw{}, lh{};
    RsvgRectangle vb{};
    rsvg_handle_get_intrinsic_dimensions(h, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
    if (has_vb) {
        w = vb.width * (has_w && lw.unit == RSVG_UNIT_PERCENT ? lw.length : 1.0);
        hgt = vb.height * (has_h && lh.unit == RSVG_UNIT_PERCENT ? lh.length : 1.0);
    } else {
        w = hgt = 100;
    }
}

}  // namespace

Result<DecodedImage> decode_svg_file(const std::string& path) {
    auto opened = open_regular_file(path);
    if (!opened) return fail(read_error(opened.error()));
    const int fd = *opened;
    auto file = read_all(fd);
    ::close(fd);
    if (!file) return fail(read_error(file.error()));
    std::string text;
    if (file->size >= 2 && file->data[0] == 0x1F && file->data[1] == 0x8B) {
        text = TRY(gunzip(file->bytes()));
    } else {
        text.assign(reinterpret_cast<const char*>(file->data.get()), file->size);
    }
    file->data.reset();
    if (!is_valid_utf8(text)) return fail(read_error("stream did not contain valid UTF-8"));

    GError* err = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &err);
    if (!handle) {
        std::string why = err ? err->message : "无效的 SVG";
        if (err) g_error_free(err);
        return fail(format_text("解析SVG失败: {}", why));
    }
    double tw = 0, th = 0;
    tree_size(handle, tw, th);
    std::uint32_t cw = to_u32(tw), ch = to_u32(th);
    cw = cw == 0 ? 800 : std::min<std::uint32_t>(cw, 4096);
    ch = ch == 0 ? 600 : std::min<std::uint32_t>(ch, 4096);

    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(cw), static_cast<int>(ch));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        g_object_unref(handle);
        return fail("创建画布失败");
    }
    cairo_t* cr = cairo_create(surface);
    // The viewport is the document's own size: one unit is one pixel, and a drawing larger than
    // the canvas is cut off at its edge.
    const RsvgRectangle viewport{0, 0, tw, th};
    const gboolean drawn = rsvg_handle_render_document(handle, cr, &viewport, &err);
    cairo_destroy(cr);
    g_object_unref(handle);
    if (!drawn) {
        std::string why = err ? err->message : "渲染失败";
        if (err) g_error_free(err);
        cairo_surface_destroy(surface);
        return fail(format_text("解析SVG失败: {}", why));
    }
    cairo_surface_flush(surface);

    auto out = new_image(ColorType::Rgba8, cw, ch);
    if (!out) {
        cairo_surface_destroy(surface);
        return fail(format_text("图像转换失败: {}", out.error()));
    }
    // Cairo holds premultiplied native-endian ARGB; the picture holds straight RGBA.
    const std::uint8_t* base = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (std::uint32_t y = 0; y < ch; ++y) {
        const auto* s =
            reinterpret_cast<const std::uint32_t*>(base + static_cast<std::size_t>(stride) * y);
        std::uint8_t* d = (*out)->row(y);
        for (std::uint32_t x = 0; x < cw; ++x, d += 4) {
            const std::uint32_t v = s[x];
            const unsigned a = v >> 24, r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
            if (a == 255) {
                d[0] = static_cast<std::uint8_t>(r), d[1] = static_cast<std::uint8_t>(g),
                d[2] = static_cast<std::uint8_t>(b);
            } else if (a == 0) {
                d[0] = d[1] = d[2] = 0;
            } else {
                d[0] = static_cast<std::uint8_t>(std::min(255u, (r * 255 + a / 2) / a));
                d[1] = static_cast<std::uint8_t>(std::min(255u, (g * 255 + a / 2) / a));
                d[2] = static_cast<std::uint8_t>(std::min(255u, (b * 255 + a / 2) / a));
            }
            d[3] = static_cast<std::uint8_t>(a);
        }
    }
    cairo_surface_destroy(surface);
    return DecodedImage(std::move(*out));
}

}  // namespace vistelo::codec

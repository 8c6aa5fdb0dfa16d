#include "core/src/image_ops/transform.h"

#include <algorithm>
#include <cstring>

#include "core/src/image_ops/parallel.h"

namespace vistelo {

namespace {

// Output pixel (x, y) is taken from source pixel (sx, sy) with
//   sx = x0 + x * xx + y * xy,  sy = y0 + x * yx + y * yy,
// each coefficient -1, 0 or 1; `swap` says whether the output's sides are the source's swapped.
struct Mapping {
    bool swap;
    int xx, xy, yx, yy;
};

template <std::size_t B>
void copy_tiles(const ImageBuffer& src, ImageBuffer& dst, const Mapping& m, std::uint32_t y_begin,
                std::uint32_t y_end) {
    const std::int64_t sw = src.width(), sh = src.height();
    const std::int64_t row = static_cast<std::int64_t>(src.row_bytes());
    // Where the output's origin comes from, and how far one step along x or y moves in the source.
    const std::int64_t x0 = (m.xx < 0 || m.xy < 0) ? sw - 1 : 0;
    const std::int64_t y0 = (m.yx < 0 || m.yy < 0) ? sh - 1 : 0;
    const std::int64_t step_x = m.xx * static_cast<std::int64_t>(B) + m.yx * row;
    const std::int64_t step_y = m.xy * static_cast<std::int64_t>(B) + m.yy * row;
    const std::uint8_t* origin = src.data() + y0 * row + x0 * static_cast<std::int64_t>(B);
    const std::uint32_t w = dst.width();
    // Tiles keep the source rows a quarter turn reads within the cache.
    constexpr std::uint32_t kTile = 64;
    for (std::uint32_t ty = y_begin; ty < y_end; ty += kTile) {
        const std::uint32_t ty_end = std::min(y_end, ty + kTile);
        for (std::uint32_t tx = 0; tx < w; tx += kTile) {
            const std::uint32_t tx_end = std::min(w, tx + kTile);
            for (std::uint32_t y = ty; y < ty_end; ++y) {
                const std::uint8_t* s = origin + static_cast<std::int64_t>(y) * step_y + static_cast<std::int64_t>(tx) * step_x;
                std::uint8_t* d = dst.row(y) + static_cast<std::size_t>(tx) * B;
                for (std::uint32_t x = tx; x < tx_end; ++x, s += step_x, d += B) std::memcpy(d, s, B);
            }
        }
    }
}

Result<DecodedImage> remap(const DecodedImage& src, const Mapping& m) {
    if (!src) return fail("图片为空");
    const std::uint32_t w = m.swap ? src->height() : src->width();
    const std::uint32_t h = m.swap ? src->width() : src->height();
    auto dst = TRY(ImageBuffer::create(src->type(), w, h));
    const ImageBuffer& s = *src;
    ImageBuffer& d = *dst;
    const unsigned bands = row_bands(h, static_cast<std::uint64_t>(w) * h / 4);
    parallel_rows(h, bands, [&](unsigned, std::uint32_t y0, std::uint32_t y1) {
        if (m.xx == 1 && m.yx == 0) {  // rows stay rows in order: whole-row copies
            for (std::uint32_t y = y0; y < y1; ++y)
                std::memcpy(d.row(y), s.row(m.yy < 0 ? h - 1 - y : y), d.row_bytes());
            return;
        }
        switch (bytes_per_pixel(s.type())) {
            case 1: copy_tiles<1>(s, d, m, y0, y1); break;
            case 2: copy_tiles<2>(s, d, m, y0, y1); break;
            case 3: copy_tiles<3>(s, d, m, y0, y1); break;
            case 4: copy_tiles<4>(s, d, m, y0, y1); break;
            case 6: copy_tiles<6>(s, d, m, y0, y1); break;
            case 8: copy_tiles<8>(s, d, m, y0, y1); break;
            case 12: copy_tiles<12>(s, d, m, y0, y1); break;
            default: copy_tiles<16>(s, d, m, y0, y1); break;
        }
    });
    return DecodedImage(std::move(dst));
}

}  // namespace

// Clockwise: output (x, y) <- source (y, H-1-x).
Result<DecodedImage> rotate_90(const DecodedImage& src) { return remap(src, {true, 0, 1, -1, 0}); }
Result<DecodedImage> rotate_180(const DecodedImage& src) { return remap(src, {false, -1, 0, 0, -1}); }
// Output (x, y) <- source (W-1-y, x).
Result<DecodedImage> rotate_270(const DecodedImage& src) { return remap(src, {true, 0, -1, 1, 0}); }
Result<DecodedImage> flip_horizontal(const DecodedImage& src) { return remap(src, {false, -1, 0, 0, 1}); }
Result<DecodedImage> flip_vertical(const DecodedImage& src) { return remap(src, {false, 1, 0, 0, -1}); }
Result<DecodedImage> transpose(const DecodedImage& src) { return remap(src, {true, 0, 1, 1, 0}); }
Result<DecodedImage> transverse(const DecodedImage& src) { return remap(src, {true, 0, -1, -1, 0}); }

Result<DecodedImage> crop(const DecodedImage& src, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                          std::uint32_t height) {
    if (!src) return fail("图片为空");
    if (width == 0 || height == 0 || std::uint64_t(x) + width > src->width() ||
        std::uint64_t(y) + height > src->height())
        return fail("裁剪区域超出图片范围");
    if (x == 0 && y == 0 && width == src->width() && height == src->height()) return src;
    auto dst = TRY(ImageBuffer::create(src->type(), width, height));
    const std::size_t bpp = bytes_per_pixel(src->type());
    for (std::uint32_t r = 0; r < height; ++r)
        std::memcpy(dst->row(r), src->row(y + r) + x * bpp, dst->row_bytes());
    return DecodedImage(std::move(dst));
}

}  // namespace vistelo

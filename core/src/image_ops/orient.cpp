#include "core/src/image_ops/orient.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace vistelo {

namespace {

// Where the source pixel of destination (dx, dy) lies: src = origin + dx * step_x + dy * step_y,
// in bytes. Every orientation is such an affine walk over the source.
struct Walk {
    std::ptrdiff_t origin, step_x, step_y;
};

Walk walk_for(int o, std::uint32_t w, std::uint32_t h, std::ptrdiff_t px, std::ptrdiff_t row) {
    const std::ptrdiff_t right = static_cast<std::ptrdiff_t>(w - 1) * px;
    const std::ptrdiff_t bottom = static_cast<std::ptrdiff_t>(h - 1) * row;
    switch (o) {
        case 2: return {right, -px, row};            // src(W-1-dx, dy)
        case 3: return {right + bottom, -px, -row};  // src(W-1-dx, H-1-dy)
        case 4: return {bottom, px, -row};           // src(dx, H-1-dy)
        case 5: return {0, row, px};                 // src(dy, dx)
        case 6: return {bottom, -row, px};           // src(dy, H-1-dx)
        case 7: return {right + bottom, -row, -px};  // src(W-1-dy, H-1-dx)
        case 8: return {right, row, -px};            // src(W-1-dy, dx)
        default: return {0, px, row};
    }
}

// Copies destination rows [y0, y1). Tiles keep the source rows a column walk touches in cache.
template <std::size_t PX>
void copy_band(const std::uint8_t* src, std::uint8_t* dst, std::size_t dst_row, std::uint32_t dst_w,
               const Walk& wk, std::uint32_t y0, std::uint32_t y1) {
    constexpr std::uint32_t kTile = 64;
    for (std::uint32_t ty = y0; ty < y1; ty += kTile) {
        const std::uint32_t ty1 = std::min(y1, ty + kTile);
        for (std::uint32_t tx = 0; tx < dst_w; tx += kTile) {
            const std::uint32_t tx1 = std::min(dst_w, tx + kTile);
            for (std::uint32_t y = ty; y < ty1; ++y) {
                std::uint8_t* d = dst + dst_row * y + static_cast<std::size_t>(tx) * PX;
                const std::uint8_t* s = src + wk.origin +
                                        static_cast<std::ptrdiff_t>(y) * wk.step_y +
                                        static_cast<std::ptrdiff_t>(tx) * wk.step_x;
                for (std::uint32_t x = tx; x < tx1; ++x, d += PX, s += wk.step_x)
                    std::memcpy(d, s, PX);
            }
        }
    }
}

using BandFn = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t, std::uint32_t, const Walk&,
                        std::uint32_t, std::uint32_t);

BandFn band_for(unsigned px) {
    switch (px) {
        case 1: return copy_band<1>;
        case 2: return copy_band<2>;
        case 3: return copy_band<3>;
        case 4: return copy_band<4>;
        case 6: return copy_band<6>;
        case 8: return copy_band<8>;
        case 12: return copy_band<12>;
        default: return copy_band<16>;
    }
}

}  // namespace

Result<DecodedImage> apply_orientation(const DecodedImage& picture, int orientation) {
    if (!picture || orientation < 2 || orientation > 8) return picture;
    const ImageBuffer& in = *picture;
    const bool swap = orientation_swaps_sides(orientation);
    const std::uint32_t dw = swap ? in.height() : in.width();
    const std::uint32_t dh = swap ? in.width() : in.height();
    auto out = TRY(ImageBuffer::create(in.type(), dw, dh));
    const auto px = static_cast<std::ptrdiff_t>(bytes_per_pixel(in.type()));
    const Walk wk = walk_for(orientation, in.width(), in.height(), px,
                             static_cast<std::ptrdiff_t>(in.row_bytes()));
    const BandFn band = band_for(static_cast<unsigned>(px));
    const std::uint8_t* src = in.data();
    std::uint8_t* dst = out->data();
    const std::size_t dst_row = out->row_bytes();

    // Threads pay off only for pictures of a few megapixels and more.
    const std::uint64_t pixels = std::uint64_t{dw} * dh;
    unsigned threads = std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), 8);
    threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, pixels / (1u << 20) + 1));
    threads = std::min(threads, dh);
    if (threads <= 1) {
        band(src, dst, dst_row, dw, wk, 0, dh);
    } else {
        std::vector<std::thread> pool;
        pool.reserve(threads - 1);
        const std::uint32_t per = (dh + threads - 1) / threads;
        for (unsigned t = 1; t < threads; ++t) {
            const std::uint32_t y0 = std::min(dh, t * per), y1 = std::min(dh, y0 + per);
            if (y0 >= y1) continue;
            try {
                pool.emplace_back(band, src, dst, dst_row, dw, std::cref(wk), y0, y1);
            } catch (...) {  // no thread to be had: do the band here
                band(src, dst, dst_row, dw, wk, y0, y1);
            }
        }
        band(src, dst, dst_row, dw, wk, 0, std::min(dh, per));
        for (auto& th : pool) th.join();
    }
    return DecodedImage(std::move(out));
}

}  // namespace vistelo

/*
 * Rearranges pixels without resampling. The turns and mirrors each pass one orientation number to
 * a shared helper, which turns an empty picture into a failure before the pixel walk; crop stands
 * apart and copies row slices into a new buffer.
 */
#include "core/src/image_ops/transform.h"

#include <cstring>

#include "core/src/image_ops/orient.h"

namespace vistelo {

namespace {

// The turns and mirrors are the EXIF orientations' pixel walks.
Result<DecodedImage> oriented(const DecodedImage& src, int orientation) {
    if (!src) return fail("图片为空");
    return apply_orientation(src, orientation);
}

}  // namespace

Result<DecodedImage> rotate_90(const DecodedImage& src) { return oriented(src, 6); }
Result<DecodedImage> rotate_180(const DecodedImage& src) { return oriented(src, 3); }
Result<DecodedImage> rotate_270(const DecodedImage& src) { return oriented(src, 8); }
Result<DecodedImage> flip_horizontal(const DecodedImage& src) { return oriented(src, 2); }
Result<DecodedImage> flip_vertical(const DecodedImage& src) { return oriented(src, 4); }
Result<DecodedImage> transpose(const DecodedImage& src) { return oriented(src, 5); }
Result<DecodedImage> transverse(const DecodedImage& src) { return oriented(src, 7); }

Result<DecodedImage> crop(const DecodedImage& src, std::uint32_t x, std::uint32_t y,
                          std::uint32_t width, std::uint32_t height) {
    if (!src) return fail("图片为空");
    // The sums are taken in 64 bits because 32-bit ones could wrap round and pass the test: x =
    // 4294967295 with width 2 gives 4294967297, not 1.
    if (width == 0 || height == 0 || std::uint64_t(x) + width > src->width() ||
        std::uint64_t(y) + height > src->height())
        return fail("裁剪区域超出图片范围");
    if (x == 0 && y == 0 && width == src->width() && height == src->height()) return src;
    auto dst = TRY(ImageBuffer::create(src->type(), width, height));
    const std::size_t bpp = bytes_per_pixel(src->type());
    // With x = 10 and 4 bytes per pixel, each copy starts 40 bytes into its source row.
    for (std::uint32_t r = 0; r < height; ++r)
        std::memcpy(dst->row(r), src->row(y + r) + x * bpp, dst->row_bytes());
    return DecodedImage(std::move(dst));
}

}  // namespace vistelo

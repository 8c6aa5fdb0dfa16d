#include "core/src/decoded_image.h"

#include <limits>
#include <new>

namespace vistelo {

Result<std::shared_ptr<ImageBuffer>> ImageBuffer::create(ColorType type, std::uint32_t width,
                                                         std::uint32_t height) {
    const std::size_t bpp = bytes_per_pixel(type);
    if (width == 0 || height == 0) return fail("图片尺寸无效");
    if (static_cast<std::size_t>(width) > std::numeric_limits<std::size_t>::max() / bpp / height)
        return fail("图片尺寸过大");
    const std::size_t bytes = static_cast<std::size_t>(width) * bpp * height;
    std::unique_ptr<std::uint8_t[]> px(new (std::nothrow) std::uint8_t[bytes]);
    if (!px) return fail("内存不足");
    return std::shared_ptr<ImageBuffer>(new ImageBuffer(type, width, height, std::move(px)));
}

}  // namespace vistelo

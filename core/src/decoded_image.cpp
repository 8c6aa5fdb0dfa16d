#include "core/src/decoded_image.h"

#include <sys/mman.h>

#include <cstdlib>
#include <limits>

namespace vistelo {

Result<std::shared_ptr<ImageBuffer>> ImageBuffer::create(ColorType type, std::uint32_t width,
                                                         std::uint32_t height) {
    const std::size_t bpp = bytes_per_pixel(type);
    if (width == 0 || height == 0) return fail("图片尺寸无效");
    if (static_cast<std::size_t>(width) > std::numeric_limits<std::size_t>::max() / bpp / height)
        return fail("图片尺寸过大");
    const std::size_t bytes = static_cast<std::size_t>(width) * bpp * height;
    // A large picture gets 2 MiB pages where the system offers them: filling a fresh 24 MP
    // buffer page by page in 4 KiB faults costs about as much as decoding into it.
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    void* mem = nullptr;
    if (bytes >= 2 * kHugePage) {
        const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        mem = std::aligned_alloc(kHugePage, rounded);
        if (mem) ::madvise(mem, rounded, MADV_HUGEPAGE);
    } else {
        mem = std::malloc(bytes);
    }
    if (!mem) return fail("内存不足");
    Pixels px(static_cast<std::uint8_t*>(mem));
    return std::shared_ptr<ImageBuffer>(new ImageBuffer(type, width, height, std::move(px)));
}

void ImageBuffer::FreePixels::operator()(std::uint8_t* p) const { std::free(p); }

}  // namespace vistelo

// A decoded picture: one pixel buffer in one colour type, shared by reference and never
// changed once made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/result.h"

namespace vistelo {

enum class ColorType : std::uint8_t {
    L8,
    La8,
    Rgb8,
    Rgba8,  // 8 bits per sample
    L16,
    La16,
    Rgb16,
    Rgba16,  // 16 bits per sample, native byte order
    Rgb32F,
    Rgba32F,  // 32-bit float per sample
};

constexpr unsigned channel_count(ColorType t) {
    switch (t) {
        case ColorType::L8:
        case ColorType::L16: return 1;
        case ColorType::La8:
        case ColorType::La16: return 2;
        case ColorType::Rgb8:
        case ColorType::Rgb16:
        case ColorType::Rgb32F: return 3;
        default: return 4;
    }
}
constexpr unsigned bytes_per_sample(ColorType t) {
    switch (t) {
        case ColorType::L8:
        case ColorType::La8:
        case ColorType::Rgb8:
        case ColorType::Rgba8: return 1;
        case ColorType::Rgb32F:
        case ColorType::Rgba32F: return 4;
        default: return 2;
    }
}
constexpr bool has_alpha(ColorType t) { return channel_count(t) == 2 || channel_count(t) == 4; }
constexpr unsigned bytes_per_pixel(ColorType t) { return channel_count(t) * bytes_per_sample(t); }

// Rows are tightly packed: a row is width * bytes_per_pixel bytes.
class ImageBuffer {
  public:
    // One allocation of exactly the pixel bytes, not initialised. Fails with a message when the
    // size overflows or memory runs out.
    static Result<std::shared_ptr<ImageBuffer>> create(ColorType type, std::uint32_t width,
                                                       std::uint32_t height);

    ColorType type() const { return type_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::size_t row_bytes() const {
        return static_cast<std::size_t>(width_) * bytes_per_pixel(type_);
    }
    std::size_t size_bytes() const { return row_bytes() * height_; }

    std::uint8_t* data() { return pixels_.get(); }
    const std::uint8_t* data() const { return pixels_.get(); }
    std::uint8_t* row(std::uint32_t y) { return pixels_.get() + row_bytes() * y; }
    const std::uint8_t* row(std::uint32_t y) const { return pixels_.get() + row_bytes() * y; }

  private:
    struct FreePixels {
        void operator()(std::uint8_t* p) const;
    };
    using Pixels = std::unique_ptr<std::uint8_t[], FreePixels>;

    ImageBuffer(ColorType type, std::uint32_t w, std::uint32_t h, Pixels px)
        : type_(type), width_(w), height_(h), pixels_(std::move(px)) {}

    ColorType type_;
    std::uint32_t width_, height_;
    Pixels pixels_;
};

// The shared, immutable form every holder passes around.
using DecodedImage = std::shared_ptr<const ImageBuffer>;

}  // namespace vistelo

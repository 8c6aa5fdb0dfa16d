#include "core/src/image_ops/convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>

namespace vistelo {

namespace {

std::uint8_t to_u8(std::uint16_t v) { return static_cast<std::uint8_t>((v + 128u) / 257u); }
std::uint8_t to_u8(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

template <class T>
void row_to_rgb(const std::uint8_t* src_bytes, std::uint32_t width, unsigned channels,
                std::uint8_t* out) {
    const T* src = reinterpret_cast<const T*>(src_bytes);
    for (std::uint32_t x = 0; x < width; ++x, src += channels, out += 3) {
        if constexpr (std::is_same_v<T, std::uint8_t>) {
            if (channels <= 2) {
                out[0] = out[1] = out[2] = src[0];
            } else {
                out[0] = src[0];
                out[1] = src[1];
                out[2] = src[2];
            }
        } else {
            if (channels <= 2) {
                out[0] = out[1] = out[2] = to_u8(src[0]);
            } else {
                out[0] = to_u8(src[0]);
                out[1] = to_u8(src[1]);
                out[2] = to_u8(src[2]);
            }
        }
    }
}

}  // namespace

Result<DecodedImage> to_rgb8(const DecodedImage& src) {
    if (src->type() == ColorType::Rgb8) return src;
    auto out = TRY(ImageBuffer::create(ColorType::Rgb8, src->width(), src->height()));
    const unsigned ch = channel_count(src->type());
    for (std::uint32_t y = 0; y < src->height(); ++y) {
        const std::uint8_t* in = src->row(y);
        std::uint8_t* o = out->row(y);
        switch (bytes_per_sample(src->type())) {
            case 1: row_to_rgb<std::uint8_t>(in, src->width(), ch, o); break;
            case 2: row_to_rgb<std::uint16_t>(in, src->width(), ch, o); break;
            default: row_to_rgb<float>(in, src->width(), ch, o); break;
        }
    }
    return DecodedImage(std::move(out));
}

Result<std::shared_ptr<ImageBuffer>> rgba8_region(const DecodedImage& src, std::uint32_t left,
                                                  std::uint32_t top, std::uint32_t width,
                                                  std::uint32_t height) {
    auto out = TRY(ImageBuffer::create(ColorType::Rgba8, width, height));
    const ColorType type = src->type();
    const unsigned channels = channel_count(type), bps = bytes_per_sample(type);
    const unsigned bpp = bytes_per_pixel(type);
    auto sample = [&](const std::uint8_t* p, unsigned ch) -> std::uint8_t {
        if (bps == 1) return p[ch];
        if (bps == 2) {
            std::uint16_t v;
            std::memcpy(&v, p + ch * 2, 2);
            return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
        }
        float f;
        std::memcpy(&f, p + ch * 4, 4);
        return static_cast<std::uint8_t>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f));
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* s = src->row(top + y) + static_cast<std::size_t>(left) * bpp;
        std::uint8_t* d = out->row(y);
        for (std::uint32_t x = 0; x < width; ++x, s += bpp, d += 4) {
            if (channels <= 2) {
                d[0] = d[1] = d[2] = sample(s, 0);
                d[3] = channels == 2 ? sample(s, 1) : 255;
            } else {
                d[0] = sample(s, 0);
                d[1] = sample(s, 1);
                d[2] = sample(s, 2);
                d[3] = channels == 4 ? sample(s, 3) : 255;
            }
        }
    }
    return out;
}

}  // namespace vistelo

// Conversions between colour types.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "core/src/decoded_image.h"

namespace vistelo {

// 8-bit RGB with any alpha channel left out: the stored colours stay as they are, grey is copied
// into all three channels, 16-bit samples are rounded to 8 bits and floating-point samples are
// clamped to 0..1 first. An 8-bit RGB picture is answered itself.
Result<DecodedImage> to_rgb8(const DecodedImage& src);

// The rectangle at (left, top) of width × height as 8-bit RGBA: 16-bit samples rounded, floats
// clamped to 0..1, grey spread to three channels, opaque without alpha. The rectangle must lie
// inside the picture.
Result<std::shared_ptr<ImageBuffer>> rgba8_region(const DecodedImage& src, std::uint32_t left,
                                                  std::uint32_t top, std::uint32_t width,
                                                  std::uint32_t height);

}  // namespace vistelo

// Lossless pixel rearrangements: quarter turns, mirrors, crops. Each answers a new picture of
// the same colour type.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "core/src/decoded_image.h"

namespace vistelo {

Result<DecodedImage> rotate_90(const DecodedImage& src);  // clockwise
Result<DecodedImage> rotate_180(const DecodedImage& src);
Result<DecodedImage> rotate_270(const DecodedImage& src);  // clockwise, i.e. a quarter turn left
Result<DecodedImage> flip_horizontal(const DecodedImage& src);  // left and right swapped
Result<DecodedImage> flip_vertical(const DecodedImage& src);    // top and bottom swapped
// Mirror across the main diagonal (x, y) -> (y, x), and across the other diagonal: each is a
// quarter turn and a mirror in one pass.
Result<DecodedImage> transpose(const DecodedImage& src);
Result<DecodedImage> transverse(const DecodedImage& src);

// The rectangle at (x, y) of width x height; it must lie inside the picture and not be empty.
Result<DecodedImage> crop(const DecodedImage& src, std::uint32_t x, std::uint32_t y,
                          std::uint32_t width, std::uint32_t height);

}  // namespace vistelo

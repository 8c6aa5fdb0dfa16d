// The size rules of the resize and compress commands.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "core/src/image_ops/resize.h"

namespace vistelo {

// A float side truncated toward zero, saturating to 0..2^32-1.
std::uint32_t trunc_side(float v);

// The new size for resize mode "width", "height" or "longest": the named side takes `value`
// (at least 1), the other keeps the aspect ratio, truncated and at least 1.
Result<ImageSize> resize_target_size(std::string_view mode, std::uint32_t value, std::uint32_t w,
                                     std::uint32_t h);

// Both sides times `scale`, truncated and at least 1.
ImageSize compress_target_size(float scale, std::uint32_t w, std::uint32_t h);

}  // namespace vistelo

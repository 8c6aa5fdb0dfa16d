// Conversions between colour types.
#pragma once

#include "base/result.h"
#include "core/src/decoded_image.h"

namespace vistelo {

// 8-bit RGB with any alpha channel left out: the stored colours stay as they are, grey is copied
// into all three channels, 16-bit samples are rounded to 8 bits and floating-point samples are
// clamped to 0..1 first. An 8-bit RGB picture is answered itself.
Result<DecodedImage> to_rgb8(const DecodedImage& src);

}  // namespace vistelo

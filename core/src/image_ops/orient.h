// Turning a picture by one of the eight EXIF orientations (quarter turns and mirrors).
#pragma once

#include "base/result.h"
#include "core/src/decoded_image.h"

namespace vistelo {

// The picture turned upright for `orientation`:
//   1 none, 2 mirror left-right, 3 rotate 180°, 4 mirror top-bottom,
//   5 rotate 90° clockwise then mirror left-right, 6 rotate 90° clockwise,
//   7 rotate 270° clockwise then mirror left-right, 8 rotate 270° clockwise.
// Any other value, and 1, give the same picture back (no copy). 5 to 8 swap width and height.
// Works on every colour type; large pictures are split into bands of rows done in parallel.
Result<DecodedImage> apply_orientation(const DecodedImage& picture, int orientation);

// Whether the orientation swaps width and height (5 to 8).
constexpr bool orientation_swaps_sides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

}  // namespace vistelo

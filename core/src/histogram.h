// The red, green and blue histograms of a picture, counted over a copy of at most 512 × 512.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "core/src/decoded_image.h"

namespace vistelo {

// Red, green and blue; entry i counts the pixels whose 8-bit value in that channel is i.
using RgbHistogram = std::array<std::array<std::uint32_t, 256>, 3>;

// Larger pictures are counted over a nearest-neighbour copy that fits inside this square.
inline constexpr std::uint32_t kHistogramSide = 512;

// The histograms of the picture: reduced to fit kHistogramSide, as 8-bit RGB (alpha dropped).
Result<RgbHistogram> rgb_histogram(const DecodedImage& picture);

// The histograms of the file as the image codecs alone decode it; fails with
// "无法解码图片: {}" and the reader's text.
Result<RgbHistogram> rgb_histogram_of_file(const std::string& path);

}  // namespace vistelo

// Resampling of decoded pictures: separable filters with precomputed weights, row-parallel.
//
// Pictures with alpha are filtered premultiplied (each colour weighted by its alpha) and
// divided back afterwards, so transparent pixels lend no colour to their neighbours and edges
// get no dark fringe. Output keeps the source's colour type.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "core/src/decoded_image.h"

namespace vistelo {

enum class ResizeFilter : std::uint8_t {
    Nearest,     // the source pixel under the output pixel's centre
    Triangle,    // linear (tent), support 1
    CatmullRom,  // cubic, support 2
    Lanczos3,    // windowed sinc, support 3
};

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// The size that fits inside box_w x box_h with the aspect ratio kept: the scale is
// min(box_w / w, box_h / h), each side is the old side times the scale taken to the nearest
// whole number (halves up) and at least 1. Smaller pictures are enlarged. A zero side in the
// input gives a zero size.
ImageSize fit_inside(std::uint32_t w, std::uint32_t h, std::uint32_t box_w, std::uint32_t box_h);

// Resamples to exactly width x height. When downscaling, the filter is stretched by the ratio
// so every source pixel contributes. A request for the picture's own size answers the picture
// itself. Fails with a message for a zero side or when memory runs out.
Result<DecodedImage> resize(const DecodedImage& src, std::uint32_t width, std::uint32_t height,
                            ResizeFilter filter);

// Area averaging: each output pixel is the mean of the source pixels its area covers, partly
// covered pixels weighted by the covered fraction. Exact block means on integer ratios.
Result<DecodedImage> reduce_area(const DecodedImage& src, std::uint32_t width,
                                 std::uint32_t height);

}  // namespace vistelo

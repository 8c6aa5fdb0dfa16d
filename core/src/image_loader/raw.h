// Decoding camera RAW files through the optional RAW decoder program (dcraw_emu), which writes
// a TIFF into the cache root that the image codecs then read.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "core/src/decoded_image.h"

namespace vistelo {

// Full size (half false) or the decoder's half-size mode. Full-size decodes of one file run one
// at a time, and their result is kept in the single-entry decoded-image cache, which answers
// requests of both modes.
Result<DecodedImage> decode_raw_with_dcraw(const std::string& path, bool half);

// The decoder's brightness argument for a BaselineExposure of `ev` stops: 2^ev with ev clamped
// to -6..6, four decimals; none for zero or a value that is not finite.
std::optional<std::string> raw_brightness_argument(double ev);

// The BaselineExposure of the file's primary image, when it has a usable one.
std::optional<double> read_baseline_exposure(const std::string& path);

// How many files have an entry in the per-file lock table.
std::size_t raw_file_lock_count();

}  // namespace vistelo

// Finding pictures that look alike: a 64-bit difference hash of a picture and the grouping of
// hashes that differ in few bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/src/decoded_image.h"

namespace vistelo {

// Pictures are brought inside this box before hashing.
inline constexpr std::uint32_t kDhashFit = 128;
// Hashes at most this many bits apart are alike unless the caller says otherwise.
inline constexpr std::uint32_t kDefaultDuplicateThreshold = 6;

// Whether the file's extension (ASCII case-insensitive) is one duplicate finding looks at: the
// extensions of JPEG, PNG, BMP, GIF, WebP, TIFF, HEIF, AVIF and JPEG XL in the formats table.
bool is_duplicate_candidate(std::string_view path);

// Decodes a candidate for hashing with the raster codecs only (JPEG, PNG, GIF, WebP, TIFF, BMP;
// no JPEG XL, SVG or external decoder), a JPEG with DCT scaling towards kDhashFit. Fails for any
// other format or a file that does not decode.
Result<DecodedImage> decode_for_dhash(const std::string& path);

// The difference hash: the picture fitted into kDhashFit × kDhashFit with the triangle filter,
// made grey (0.2126 R + 0.7152 G + 0.0722 B, alpha ignored), averaged over 8 row bands × 9 column
// bands; bit 8r + c is set when band (r, c) is brighter than band (r, c + 1). A uniform picture
// hashes to 0.
Result<std::uint64_t> dhash(const DecodedImage& image);

// Groups hashes by union-find: two hashes whose bits differ in at most `threshold` places are
// joined, and joining is transitive. Answers the groups of two or more, each as indices in input
// order, largest group first (groups of equal size in the order of their first member).
std::vector<std::vector<std::size_t>> group_hashes(std::span<const std::uint64_t> hashes,
                                                   std::uint32_t threshold);

}  // namespace vistelo

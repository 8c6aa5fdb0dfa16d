// The JPEG previews cameras embed in their RAW files, found by a byte scan and decoded directly:
// a fast first picture without starting the RAW decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/decoded_image.h"

namespace vistelo {

enum class PreviewRegion : std::uint8_t { Head, Tail };

// One embedded JPEG: where it lies within its region and the size its frame header gives.
struct PreviewCandidate {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PreviewRegion region = PreviewRegion::Head;
};

// At most this much is read from the start of the file, and as much again from its end.
inline constexpr std::size_t kPreviewRegionBytes = 4u << 20;

// Every embedded JPEG of at least 96 pixels on its longer side, in the order found.
std::vector<PreviewCandidate> scan_preview_candidates(std::span<const std::uint8_t> region,
                                                      PreviewRegion which);

// The candidate to decode: the smallest one whose longer side reaches the target (1 when 0);
// failing that, with accept_largest, the largest one.
std::optional<PreviewCandidate> choose_preview(const std::vector<PreviewCandidate>& candidates,
                                               std::uint32_t target_long_side, bool accept_largest);

// The chosen preview, decoded and turned upright; none when the file cannot be read or holds
// no decodable preview.
std::optional<DecodedImage> find_embedded_preview(const std::string& path,
                                                  std::uint32_t target_long_side,
                                                  bool accept_largest);

}  // namespace vistelo

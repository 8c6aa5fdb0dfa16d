#include "core/src/embedded_preview.h"

#include <algorithm>

namespace vistelo {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::uint32_t kMinPreviewSide = 96;

std::uint16_t be16_at(std::span<const std::uint8_t> r, std::size_t i) {
    return static_cast<std::uint16_t>(r[i] << 8 | r[i + 1]);
}

std::size_t find_bytes(std::span<const std::uint8_t> r, std::size_t from,
                       std::initializer_list<std::uint8_t> needle) {
    if (from >= r.size()) return kNone;
    auto it = std::search(r.begin() + static_cast<std::ptrdiff_t>(from), r.end(), needle.begin(), needle.end());
    return it == r.end() ? kNone : static_cast<std::size_t>(it - r.begin());
}

bool is_frame_header(std::uint8_t m) {
    return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
           (m >= 0xCD && m <= 0xCF);
}

// Walks the markers from a JPEG start; the frame size when a frame header comes before the
// bytes run out or a marker length is broken.
std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_size(std::span<const std::uint8_t> r,
                                                                  std::size_t start) {
    std::size_t i = start + 2;
    while (i < r.size() && r.size() - i >= 10) {
        if (r[i] != 0xFF) {
            ++i;
            continue;
        }
        std::uint8_t m = r[i + 1];
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
            i += 2;
        } else if (is_frame_header(m)) {
            return std::pair<std::uint32_t, std::uint32_t>{be16_at(r, i + 7), be16_at(r, i + 5)};
        } else {
            std::uint16_t len = be16_at(r, i + 2);
            if (len < 2) return std::nullopt;
            i += 2u + len;
        }
    }
    return std::nullopt;
}

std::uint64_t area(const PreviewCandidate& c) { return std::uint64_t{c.width} * c.height; }

}  // namespace

std::vector<PreviewCandidate> scan_preview_candidates(std::span<const std::uint8_t> region,
                                                      PreviewRegion which) {
    std::vector<PreviewCandidate> out;
    std::size_t pos = 0;
    while (true) {
        std::size_t s = find_bytes(region, pos, {0xFF, 0xD8, 0xFF});
        if (s == kNone) break;
        auto size = frame_size(region, s);
        if (!size) {
            pos = s + 3;
            continue;
        }
        std::size_t eoi = find_bytes(region, s + 2, {0xFF, 0xD9});
        if (eoi == kNone) break;
        std::size_t end = eoi + 2;
        if (std::max(size->first, size->second) >= kMinPreviewSide)
            out.push_back({s, end - s, size->first, size->second, which});
        pos = end;
    }
    return out;
}

std::optional<PreviewCandidate> choose_preview(const std::vector<PreviewCandidate>& candidates,
                                               std::uint32_t target_long_side, bool accept_largest) {
    const std::uint32_t threshold = target_long_side ? target_long_side : 1;
    const PreviewCandidate* best = nullptr;
    for (auto& c : candidates)
        if (std::max(c.width, c.height) >= threshold && (!best || area(c) < area(*best))) best = &c;
    if (!best && accept_largest)
        for (auto& c : candidates)
            if (!best || area(c) >= area(*best)) best = &c;
    if (!best) return std::nullopt;
    return *best;
}

}  // namespace vistelo

/*
 * Searches raw bytes for JPEG streams and decodes the one that best fits a wanted size.
 * find_embedded_preview reads a block from the start of the file and, for longer files, one from
 * the end, scans both into a single candidate list, lets choose_preview pick by size and decodes
 * from the bytes already in memory. A candidate's offset counts from the start of its own region,
 * so it must be paired with the region it names. Failures to read, find or decode give an empty
 * optional without a reason.
 */
#include "core/src/embedded_preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "core/src/exif_orientation.h"
#include "core/src/image_loader/codecs.h"
#include "core/src/image_ops/orient.h"

namespace vistelo {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::uint32_t kMinPreviewSide = 96;

// The caller guarantees that i + 1 is in range. The bytes 0x01 0x2C give 300.
std::uint16_t be16_at(std::span<const std::uint8_t> r, std::size_t i) {
    return static_cast<std::uint16_t>(r[i] << 8 | r[i + 1]);
}

// The position returned counts from the start of `r`, not from `from`. A start at or past the end
// finds nothing, which also keeps the iterator within the span.
std::size_t find_bytes(std::span<const std::uint8_t> r, std::size_t from,
                       std::initializer_list<std::uint8_t> needle) {
    if (from >= r.size()) return kNone;
    auto it = std::search(r.begin() + static_cast<std::ptrdiff_t>(from), r.end(), needle.begin(),
                          needle.end());
    return it == r.end() ? kNone : static_cast<std::size_t>(it - r.begin());
}

// C4, C8 and CC lie within the same range but are not frame headers: they mark Huffman tables, a
// reserved code and arithmetic coding conditions.
bool is_frame_header(std::uint8_t m) {
    return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
           (m >= 0xCD && m <= 0xCF);
}

// Walks the markers from a JPEG start; the frame size when a frame header comes before the
// bytes run out or a marker length is broken.
std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_size(std::span<const std::uint8_t> r,
                                                                  std::size_t start) {
    std::size_t i = start + 2;
    // The furthest read below is byte i + 8, so ten remaining bytes cover it. The first test keeps
    // the subtraction from wrapping after a segment length has carried i past the end.
    while (i < r.size() && r.size() - i >= 10) {
        if (r[i] != 0xFF) {
            ++i;
            continue;
        }
        std::uint8_t m = r[i + 1];
        // These markers stand alone, with no length field to follow.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
            i += 2;
        } else if (is_frame_header(m)) {
            // After the marker come two bytes of length and one of precision, then the height at 5
            // and the width at 7. The pair is returned width first.
            return std::pair<std::uint32_t, std::uint32_t>{be16_at(r, i + 7), be16_at(r, i + 5)};
        } else {
            std::uint16_t len = be16_at(r, i + 2);
            if (len < 2) return std::nullopt;
            // The length counts its own two bytes but not the marker: a length of 16 advances by
            // 18.
            i += 2u + len;
        }
    }
    return std::nullopt;
}

std::uint64_t area(const PreviewCandidate& c) { return std::uint64_t{c.width} * c.height; }

// Further end markers tried after the first, so a candidate is decoded at most four times.
constexpr int kMaxEndExtensions = 3;

struct Region {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

std::optional<Region> read_region(int fd, std::uint64_t offset, std::size_t size) {
    Region r{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[size ? size : 1]), size};
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, r.data.get() + got, size - got, static_cast<off_t>(offset + got));
        // An interrupted read is repeated. A return of 0 before `size` bytes means the file ended
        // early, and the whole region is given up.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return r;
}

// Decodes [offset, end); when that fails the real end may be a later end marker (the first
// one can belong to a thumbnail nested inside the preview).
std::optional<DecodedImage> decode_candidate(std::span<const std::uint8_t> region,
                                             const PreviewCandidate& c) {
    std::size_t end = c.offset + c.length;
    for (int attempt = 0; attempt <= kMaxEndExtensions; ++attempt) {
        if (attempt > 0) {
            // The search resumes behind the end just tried, so each attempt decodes a longer
            // stretch from the same start.
            std::size_t next = find_bytes(region, end, {0xFF, 0xD9});
            if (next == kNone) return std::nullopt;
            end = next + 2;
        }
        if (end > region.size()) continue;
        auto picture = codec::decode_jpeg(region.subspan(c.offset, end - c.offset), 0);
        if (picture) return *picture;
    }
    return std::nullopt;
}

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
            // No usable frame header follows this start, so only its three bytes are skipped and a
            // real JPEG further on can still be found.
            pos = s + 3;
            continue;
        }
        std::size_t eoi = find_bytes(region, s + 2, {0xFF, 0xD9});
        // No end marker remains in the region, so no later start could be completed either.
        if (eoi == kNone) break;
        // The end includes the marker itself: a start at 100 and a marker at 900 give a length of
        // 802.
        std::size_t end = eoi + 2;
        if (std::max(size->first, size->second) >= kMinPreviewSide)
            out.push_back({s, end - s, size->first, size->second, which});
        // The scan moves past a preview that was too small as well, so its bytes are not searched
        // again.
        pos = end;
    }
    return out;
}

std::optional<PreviewCandidate> choose_preview(const std::vector<PreviewCandidate>& candidates,
                                               std::uint32_t target_long_side,
                                               bool accept_largest) {
    const std::uint32_t threshold = target_long_side ? target_long_side : 1;
    const PreviewCandidate* best = nullptr;
    // With longer sides of 160, 1620 and 6000 and a target of 1000, the 1620 one wins. Among equal
    // areas the first found stays.
    for (auto& c : candidates)
        if (std::max(c.width, c.height) >= threshold && (!best || area(c) < area(*best))) best = &c;
    // Reached when no candidate is long enough. Here the last of equal areas wins.
    if (!best && accept_largest)
        for (auto& c : candidates)
            if (!best || area(c) >= area(*best)) best = &c;
    if (!best) return std::nullopt;
    return *best;
}

std::optional<DecodedImage> find_embedded_preview(const std::string& path,
                                                  std::uint32_t target_long_side,
                                                  bool accept_largest) {
    auto opened = codec::open_regular_file(path);
    if (!opened) return std::nullopt;
    const int fd = *opened;
    // Closes the descriptor on every return below, the early ones included.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 0) return std::nullopt;
    const auto length = static_cast<std::uint64_t>(st.st_size);

    const std::size_t head_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, kPreviewRegionBytes));
    auto head = read_region(fd, 0, head_size);
    if (!head) return std::nullopt;
    std::optional<Region> tail;
    if (length > kPreviewRegionBytes) {
        // The tail never overlaps the head: a 6 MiB file gives a tail of 2 MiB, and a 10 MiB file
        // gives one of 4 MiB, leaving the 2 MiB between them unread.
        auto tail_size = static_cast<std::size_t>(
            std::min<std::uint64_t>(length - kPreviewRegionBytes, kPreviewRegionBytes));
        tail = read_region(fd, length - tail_size, tail_size);
        if (!tail) return std::nullopt;
    }

    auto candidates = scan_preview_candidates(head->bytes(), PreviewRegion::Head);
    if (tail) {
        auto more = scan_preview_candidates(tail->bytes(), PreviewRegion::Tail);
        candidates.insert(candidates.end(), more.begin(), more.end());
    }
    auto chosen = choose_preview(candidates, target_long_side, accept_largest);
    if (!chosen) return std::nullopt;
    // A Tail candidate can only come from the scan of `tail`, so `tail` holds a value here. The
    // span points into it and is valid as long as both regions live.
    auto region = chosen->region == PreviewRegion::Head ? head->bytes() : tail->bytes();
    auto picture = decode_candidate(region, *chosen);
    if (!picture) return std::nullopt;

    // The file's own orientation first, then the one the preview carries.
    auto orientation = read_exif_orientation(path);
    if (!orientation)
        orientation = scan_tiff_orientation(region.subspan(chosen->offset, chosen->length));
    auto upright = apply_orientation(*picture, orientation.value_or(1));
    if (!upright) return std::nullopt;
    return *upright;
}

}  // namespace vistelo

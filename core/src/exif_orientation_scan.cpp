// The byte scan for a TIFF header, which also finds EXIF blocks the EXIF reader does not reach.
// It reads only inside the bytes it is given.
#include <cstring>

#include "core/src/exif_orientation.h"

namespace vistelo {

std::optional<std::uint16_t> scan_tiff_orientation(std::span<const std::uint8_t> head) {
    const std::uint8_t* p = head.data();
    const std::size_t n = head.size();
    // Both lengths are unsigned, so n - 8 in the loop below would wrap around for a shorter input.
    if (n < 9) return std::nullopt;
    static constexpr std::uint8_t kLe[4] = {0x49, 0x49, 0x2A, 0x00};
    static constexpr std::uint8_t kBe[4] = {0x4D, 0x4D, 0x00, 0x2A};
    static constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    std::size_t at = n;
    bool little = false;
    for (std::size_t i = 0; i < n - 8; ++i) {
        const bool le = std::memcmp(p + i, kLe, 4) == 0;
        if (!le && std::memcmp(p + i, kBe, 4) != 0) continue;
        // The test on i keeps p + i - 6 inside the buffer. With the marker at bytes 6 to 11, the
        // header is accepted at 12.
        if (i == 0 || (i >= 6 && std::memcmp(p + i - 6, kExif, 6) == 0)) {
            at = i;
            little = le;
            break;
        }
    }
    if (at == n) return std::nullopt;

    const std::uint8_t* t = p + at;
    const std::size_t end = n - at;
    if (end <= 7) return std::nullopt;
    auto u16 = [&](std::size_t o) -> std::uint16_t {
        return little ? static_cast<std::uint16_t>(t[o] | t[o + 1] << 8)
                      : static_cast<std::uint16_t>(t[o] << 8 | t[o + 1]);
    };
    auto u32 = [&](std::size_t o) -> std::uint32_t {
        return little ? (std::uint32_t{t[o]} | std::uint32_t{t[o + 1]} << 8 |
                         std::uint32_t{t[o + 2]} << 16 | std::uint32_t{t[o + 3]} << 24)
                      : (std::uint32_t{t[o]} << 24 | std::uint32_t{t[o + 1]} << 16 |
                         std::uint32_t{t[o + 2]} << 8 | std::uint32_t{t[o + 3]});
    };
    // Offsets count from the header, not from the buffer. Held in 64 bits, offset + 2 cannot wrap
    // even for 0xFFFFFFFF.
    const std::uint64_t offset = u32(4);
    if (offset + 2 > end) return std::nullopt;
    const std::uint64_t count = u16(static_cast<std::size_t>(offset));
    // Whole 12-byte entries that fit after the two count bytes: with end 100 and offset 8 that is
    // 90 / 12 = 7, so a count of 20 is cut to 7.
    const std::uint64_t fit = (end - offset - 2) / 12;
    const std::uint64_t entries = count < fit ? count : fit;
    for (std::uint64_t k = 0; k < entries; ++k) {
        const std::size_t e = static_cast<std::size_t>(offset + 2 + 12 * k);
        if (u16(e) != 274) continue;
        if (e + 10 > end) return std::nullopt;
        // A 16-bit value sits in the first two bytes of the entry's value field in both byte
        // orders.
        const std::uint16_t v = u16(e + 8);
        if (v >= 1 && v <= 8) return v;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace vistelo

// The walks over a JPEG's marker segments that find its Exif APP1 segment and put another one in
// its place, on bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vistelo {

inline bool is_exif_payload(const std::uint8_t* p) { return std::memcmp(p, "Exif\0\0", 6) == 0; }

// Where the first Exif APP1 segment of a JPEG lies, from its 0xFF byte to its end: none for bytes
// that are not a JPEG, are cut short or reach the image data first. `Bytes` has reach(end) (true
// when the first `end` bytes can be read) and operator[]; `n` is the file's length.
template <class Bytes>
std::optional<std::pair<std::size_t, std::size_t>> find_exif_app1(Bytes& b, std::uint64_t n) {
    if (n < 6 || !b.reach(2) || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    std::size_t pos = 2;
    while (true) {
        if (!b.reach(pos + 1) || b[pos] != 0xFF) return std::nullopt;
        while (b.reach(pos + 1) && b[pos] == 0xFF) ++pos;
        if (!b.reach(pos + 1)) return std::nullopt;
        const std::uint8_t code = b[pos];
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) {
            ++pos;
        } else if (code == 0xD9 || code == 0xDA) {
            return std::nullopt;
        } else {
            if (!b.reach(pos + 3)) return std::nullopt;
            const std::size_t len = static_cast<std::size_t>(b[pos + 1] << 8 | b[pos + 2]);
            if (len < 2 || pos + 1 + len > n) return std::nullopt;
            if (code == 0xE1 && len >= 8 && b.reach(pos + 9)) {
                std::uint8_t head[6];
                for (std::size_t i = 0; i < 6; ++i) head[i] = b[pos + 3 + i];
                if (is_exif_payload(head)) {
                    if (!b.reach(pos + 1 + len)) return std::nullopt;
                    return std::pair{pos - 1, pos + 1 + len};
                }
            }
            pos += 1 + len;
        }
        if (pos + 4 > n) return std::nullopt;
    }
}

// The JPEG `file` with `block` right after its start marker and its own Exif segments dropped;
// the inserted copy says orientation 1 and carries the frame's size as its pixel dimensions.
// None when `file` does not begin with a start-of-image marker.
std::optional<std::vector<std::uint8_t>> with_exif_block(std::span<const std::uint8_t> block,
                                                         const std::vector<std::uint8_t>& file);

}  // namespace vistelo

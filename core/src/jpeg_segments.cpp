/*
 * Rebuilds a JPEG in memory with a given EXIF segment right after its start marker and its old
 * Exif segments left out. with_exif_block looks up the frame size, has a copy of the block patched
 * to match the new pixels, then walks the segments and copies the others. Patching only overwrites
 * values of existing directory entries, so the block keeps its length and its internal offsets
 * stay valid.
 */
#include "core/src/jpeg_segments.h"

#include "core/src/image_writer.h"

namespace vistelo {

namespace {

// Unchecked: the caller makes sure that at + 1 lies inside b.
std::uint16_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// The width and height of the first start-of-frame segment, walking the markers as the EXIF
// reader does.
std::optional<std::pair<std::uint16_t, std::uint16_t>> frame_size(
    const std::vector<std::uint8_t>& b) {
    const std::size_t n = b.size();
    if (n <= 5) return std::nullopt;
    std::size_t pos = 2;
    while (pos < n && b[pos] == 0xFF) {
        while (pos < n && b[pos] == 0xFF) ++pos;
        if (pos >= n) return std::nullopt;
        const std::uint8_t code = b[pos];
        // These markers stand alone without a length field, so only the code byte is stepped over.
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) {
            ++pos;
            if (pos + 4 > n) return std::nullopt;
            continue;
        }
        if (code == 0xD9 || code == 0xDA) return std::nullopt;
        if (pos + 3 > n) return std::nullopt;
        // pos is at the code byte here. The length counts its own two bytes but not the marker, so
        // the segment ends at pos + 1 + len.
        const std::size_t len = be16(b, pos + 1);
        if (len < 2 || pos + 1 + len > n) return std::nullopt;
        // C4, C8 and CC fall in the range but are not frame headers: they mark Huffman tables, a
        // reserved extension and arithmetic-coding conditioning.
        const bool sof =
            code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (sof) {
            if (pos + 8 > n) return std::nullopt;
            // Two length bytes and one precision byte follow the code, then the height, then the
            // width; the pair is turned round to width first.
            return std::pair{be16(b, pos + 6), be16(b, pos + 4)};
        }
        pos += 1 + len;
        if (pos + 4 > n) return std::nullopt;
    }
    return std::nullopt;
}

// Orientation 1 and, given a frame size, the pixel dimensions, patched into a copy of the block;
// a block that does not pass the header tests stays as it is.
std::vector<std::uint8_t> patched_block(
    std::span<const std::uint8_t> src,
    std::optional<std::pair<std::uint16_t, std::uint16_t>> size) {
    std::vector<std::uint8_t> blk(src.begin(), src.end());
    const std::size_t n = blk.size();
    // The TIFF header starts at byte 10, after the marker (2), the length (2) and the Exif
    // identifier (6), and takes 8 bytes, hence the minimum of 18. Offsets stored in the block
    // count from byte 10.
    if (n < 18 || blk[0] != 0xFF || blk[1] != 0xE1) return blk;
    bool le;
    if (blk[10] == 'I' && blk[11] == 'I')
        le = true;
    else if (blk[10] == 'M' && blk[11] == 'M')
        le = false;
    else
        return blk;
    auto get16 = [&](std::size_t at) -> std::uint32_t {
        return le ? blk[at] | blk[at + 1] << 8 : blk[at] << 8 | blk[at + 1];
    };
    auto get32 = [&](std::size_t at) -> std::uint64_t {
        return le ? get16(at) | static_cast<std::uint64_t>(get16(at + 2)) << 16
                  : static_cast<std::uint64_t>(get16(at)) << 16 | get16(at + 2);
    };
    if (get16(12) != 42) return blk;
    const std::uint64_t ifd0 = get32(14);
    if (ifd0 + 12 > n) return blk;
    const std::uint32_t entries = get16(10 + ifd0);
    if (entries == 0) return blk;

    std::optional<std::uint64_t> exif_ifd;
    for (std::uint32_t k = 0; k < entries; ++k) {
        // Entries follow the directory's two count bytes: ifd0 = 8 puts the first at byte 20 and
        // the second at 32. The sums are 64-bit, so a huge stored offset fails the bounds test
        // instead of wrapping.
        const std::uint64_t e = 12 + ifd0 + 12ull * k;
        if (e + 12 > n) return blk;  // a cut directory ends all patching
        const std::uint32_t tag = get16(e), type = get16(e + 2);
        if (get32(e + 4) == 0) continue;
        // Tag 34665 points to the Exif sub-directory; adding 10 turns its TIFF offset into a
        // position in the block.
        if (tag == 34665 && type == 4) exif_ifd = get32(e + 8) + 10;
        // Tag 274 is the orientation. Types 3 and 4 are 16-bit and 32-bit numbers, and a single
        // one sits in the entry itself at e + 8.
        if (tag == 274) {
            if (type == 3)
                tiff_put_u16(blk, e + 8, 1, le);
            else if (type == 4)
                tiff_put_u32(blk, e + 8, 1, le);
        }
    }
    // Without a frame size or a sub-directory the orientation patch above still stands.
    if (!size || !exif_ifd || *exif_ifd + 2 > n) return blk;
    const std::uint32_t exif_entries = get16(*exif_ifd);
    for (std::uint32_t k = 0; k < exif_entries; ++k) {
        const std::uint64_t e = *exif_ifd + 2 + 12ull * k;
        if (e + 12 > n) break;
        const std::uint32_t tag = get16(e), type = get16(e + 2);
        if (get32(e + 4) == 0 || (tag != 40962 && tag != 40963)) continue;
        // Tag 40962 is the pixel width and 40963 the height.
        const std::uint16_t value = tag == 40962 ? size->first : size->second;
        if (type == 3)
            tiff_put_u16(blk, e + 8, value, le);
        else if (type == 4)
            tiff_put_u32(blk, e + 8, value, le);
    }
    return blk;
}

}  // namespace

void tiff_put_u16(std::span<std::uint8_t> block, std::size_t offset, std::uint16_t value,
                  bool little_endian) {
    // Subtracting avoids the wrap that offset + 2 could suffer; the first test keeps the
    // difference from going below zero.
    if (offset > block.size() || block.size() - offset < 2) return;
    block[offset + (little_endian ? 0 : 1)] = static_cast<std::uint8_t>(value);
    block[offset + (little_endian ? 1 : 0)] = static_cast<std::uint8_t>(value >> 8);
}

void tiff_put_u32(std::span<std::uint8_t> block, std::size_t offset, std::uint32_t value,
                  bool little_endian) {
    if (offset > block.size() || block.size() - offset < 4) return;
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<std::uint8_t>(value >> (8 * i));
        block[offset + (little_endian ? i : 3 - i)] = byte;
    }
}

std::optional<std::vector<std::uint8_t>> with_exif_block(std::span<const std::uint8_t> block,
                                                         const std::vector<std::uint8_t>& b) {
    const std::size_t n = b.size();
    if (n < 2 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    const auto blk = patched_block(block, frame_size(b));
    std::vector<std::uint8_t> out;
    out.reserve(n + blk.size());
    out.insert(out.end(), b.begin(), b.begin() + 2);
    out.insert(out.end(), blk.begin(), blk.end());
    auto copy_rest = [&](std::size_t from) {
        out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(from), b.end());
    };
    std::size_t pos = 2;
    while (n - pos >= 4) {
        if (b[pos] != 0xFF) {
            copy_rest(pos);
            break;
        }
        const std::uint8_t code = b[pos + 1];
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7) || code == 0xFF) {
            out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(pos),
                       b.begin() + static_cast<std::ptrdiff_t>(pos + 2));
            pos += 2;
            continue;
        }
        // After a start-of-scan marker come coded image data instead of a plain chain of segments,
        // so the rest is copied verbatim.
        if (code == 0xD9 || code == 0xDA) {
            copy_rest(pos);
            break;
        }
        // Here pos is at the 0xFF byte, so a segment at 2 with len 16 ends at 20.
        const std::size_t len = be16(b, pos + 2);
        if (len < 2 || pos + 2 + len > n) {
            copy_rest(pos);
            break;
        }
        // A len of 8 leaves six payload bytes for the test to look at. APP1 segments that fail it
        // are kept.
        const bool old_exif = code == 0xE1 && len >= 8 && is_exif_payload(&b[pos + 4]);
        if (!old_exif)
            out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(pos),
                       b.begin() + static_cast<std::ptrdiff_t>(pos + 2 + len));
        pos += 2 + len;
    }
    return out;
}

}  // namespace vistelo

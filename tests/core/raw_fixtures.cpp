/*
 * Builds small DNG, PSD, BMP and PNG files byte by byte in memory and returns each as a string.
 * The little-endian helpers serve DNG and BMP, the big-endian ones PSD and PNG. For the DNG, typed
 * entries are collected first and then laid out as header, directory, oversized values and pixels,
 * with the pixel offset patched in once it is known. Sizes are computed mostly in 32 bits, so the
 * dimensions must stay small.
 */
#include "tests/core/raw_fixtures.h"

#include <zlib.h>

#include <algorithm>

namespace vistelo::testing {

namespace {

// Writes the low 16 bits, low byte first, and drops the rest: 0x1234 becomes 34 12.
void le16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void le32(std::string& s, std::uint32_t v) {
    le16(s, v & 0xFFFF);
    le16(s, v >> 16);
}
void be16(std::string& s, std::uint32_t v) {
    s += static_cast<char>((v >> 8) & 0xFF);
    s += static_cast<char>(v & 0xFF);
}
void be32(std::string& s, std::uint32_t v) {
    be16(s, v >> 16);
    be16(s, v & 0xFFFF);
}

// One TIFF directory entry. The count is in values, not bytes: two shorts have count 2 and a
// 4-byte value.
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::string value;  // packed little-endian
};

// Field type codes from TIFF; kShort is also used for the Exif block in the PNG.
enum : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kSRational = 10 };

Entry shorts(std::uint16_t tag, std::vector<std::uint32_t> v) {
    Entry e{tag, kShort, static_cast<std::uint32_t>(v.size()), {}};
    for (auto x : v) le16(e.value, x);
    return e;
}
Entry longs(std::uint16_t tag, std::vector<std::uint32_t> v) {
    Entry e{tag, kLong, static_cast<std::uint32_t>(v.size()), {}};
    for (auto x : v) le32(e.value, x);
    return e;
}
Entry bytes(std::uint16_t tag, std::vector<std::uint8_t> v) {
    Entry e{tag, kByte, static_cast<std::uint32_t>(v.size()), {}};
    for (auto x : v) e.value += static_cast<char>(x);
    return e;
}
// TIFF counts the closing NUL, so "Test" has count 5.
Entry ascii(std::uint16_t tag, const std::string& text) {
    return Entry{tag, kAscii, static_cast<std::uint32_t>(text.size() + 1), text + '\0'};
}
Entry srationals(std::uint16_t tag, std::vector<std::pair<std::int32_t, std::int32_t>> v) {
    Entry e{tag, kSRational, static_cast<std::uint32_t>(v.size()), {}};
    for (auto [n, d] : v) {
        // The cast keeps the two's complement bits, so -1 is written as FF FF FF FF.
        le32(e.value, static_cast<std::uint32_t>(n));
        le32(e.value, static_cast<std::uint32_t>(d));
    }
    return e;
}

}  // namespace

std::string make_dng(std::uint32_t w, std::uint32_t h,
                     std::optional<std::pair<std::int32_t, std::int32_t>> baseline_exposure) {
    std::vector<Entry> entries = {
        longs(254, {0}),
        longs(256, {w}),
        longs(257, {h}),
        shorts(258, {16}),
        shorts(259, {1}),
        shorts(262, {32803}),
        ascii(271, "Vistelo"),
        ascii(272, "Test"),
        longs(273, {0}),  // strip offset, filled in below
        shorts(274, {1}),
        shorts(277, {1}),
        longs(278, {h}),
        longs(279, {w * h * 2}),
        shorts(284, {1}),
        shorts(33421, {2, 2}),
        bytes(33422, {0, 1, 1, 2}),
        bytes(50706, {1, 4, 0, 0}),
        ascii(50708, "Vistelo Test"),
        longs(50717, {65535}),
        srationals(50721, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}}),
    };
    if (baseline_exposure) entries.push_back(srationals(50730, {*baseline_exposure}));
    entries.push_back(shorts(50778, {21}));
    // TIFF wants ascending tags; sorting keeps that true wherever an entry is added above.
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.tag < b.tag; });

    // A 2-byte count, 12 bytes per entry and a 4-byte link to the next directory. Without an
    // exposure there are 21 entries, so 258 bytes, and the oversized values start at 8 + 258 =
    // 266.
    const std::uint32_t ifd_size = 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    std::uint32_t extra_at = 8 + ifd_size;
    std::string ifd, extra;
    le16(ifd, static_cast<std::uint32_t>(entries.size()));
    std::uint32_t strip_entry = 0;
    for (auto& e : entries) {
        le16(ifd, e.tag);
        le16(ifd, e.type);
        le32(ifd, e.count);
        // File position of the value field: the 8-byte header plus what is written so far,
        // including this entry's tag, type and count. As the ninth entry it gives 8 + 2 + 96 + 8 =
        // 114.
        if (e.tag == 273) strip_entry = static_cast<std::uint32_t>(8 + ifd.size());
        // Values of up to 4 bytes sit in the entry itself, padded at the end; longer ones go to
        // the extra area and the entry holds their file offset.
        if (e.value.size() <= 4) {
            ifd += e.value + std::string(4 - e.value.size(), '\0');
        } else {
            le32(ifd, extra_at + static_cast<std::uint32_t>(extra.size()));
            extra += e.value;
            // Keeps the next offset even, as TIFF requires: the 5 bytes of "Test" take 6.
            if (extra.size() % 2) extra += '\0';
        }
    }
    le32(ifd, 0);
    // The asterisk is 42, so with the NUL it forms TIFF's little-endian magic number.
    std::string out = "II*";
    out += '\0';
    le32(out, 8);
    out += ifd + extra;
    const auto pixels_at = static_cast<std::uint32_t>(out.size());
    std::string patch;
    le32(patch, pixels_at);
    // Replaces four bytes with four, so no offset computed earlier moves.
    out.replace(strip_entry, 4, patch);
    // A diagonal ramp from 1000 to at most 60999, which fits 16 bits: x = 1, y = 2 gives 3 * 997 +
    // 1000 = 3991.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) le16(out, ((x + y) * 997) % 60000 + 1000);
    return out;
}

std::string make_psd(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                     std::uint8_t b) {
    std::string s = "8BPS";
    be16(s, 1);                 // version
    s += std::string(6, '\0');  // reserved
    be16(s, 3);                 // channels
    // PSD stores the height before the width.
    be32(s, h);
    be32(s, w);
    be16(s, 8);  // depth
    be16(s, 3);  // RGB
    be32(s, 0);  // colour mode data
    be32(s, 0);  // image resources
    be32(s, 0);  // layers and masks
    be16(s, 0);  // raw image data, one plane per channel
    // Planes follow one another, so two pixels of (1, 2, 3) become 1 1 2 2 3 3.
    for (std::uint8_t v : {r, g, b}) s += std::string(std::size_t{w} * h, static_cast<char>(v));
    return s;
}

std::string make_bmp(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                     std::uint8_t b) {
    // Rounds the row up to a multiple of 4 bytes: w = 5 needs 15 and gets 16.
    const std::uint32_t row = (w * 3 + 3) & ~3u;
    std::string s = "BM";
    // 54 is the 14-byte file header plus the 40-byte info header, and so also the pixel offset
    // below.
    le32(s, 54 + row * h);
    le32(s, 0);
    le32(s, 54);
    le32(s, 40);
    le32(s, w);
    le32(s, h);
    le16(s, 1);
    le16(s, 24);
    le32(s, 0);
    le32(s, row * h);
    le32(s, 2835);
    le32(s, 2835);
    le32(s, 0);
    le32(s, 0);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // BMP stores blue first.
            s += static_cast<char>(b);
            s += static_cast<char>(g);
            s += static_cast<char>(r);
        }
        s += std::string(row - w * 3, '\0');
    }
    return s;
}

std::string make_split_png(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> left,
                           std::array<std::uint8_t, 3> right, std::uint16_t exif_orientation) {
    // The length covers the data alone, while the CRC covers the type and the data.
    auto chunk = [](std::string& out, const char* type, const std::string& data) {
        be32(out, static_cast<std::uint32_t>(data.size()));
        std::string body = std::string(type, 4) + data;
        out += body;
        be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                   static_cast<uInt>(body.size()))));
    };
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    // The explicit length is needed because the literal contains NULs.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    chunk(png, "IHDR", ihdr);
    if (exif_orientation) {
        // A big-endian TIFF header and one directory: Orientation.
        std::string exif = "MM";
        be16(exif, 42);
        be32(exif, 8);
        be16(exif, 1);
        be16(exif, 0x0112);
        be16(exif, kShort);
        be32(exif, 1);
        be16(exif, exif_orientation);
        // Fills the 4-byte value field; a big-endian short sits in its first two bytes.
        be16(exif, 0);
        be32(exif, 0);
        chunk(png, "eXIf", exif);
    }
    std::string raw;
    for (std::uint32_t y = 0; y < h; ++y) {
        raw += '\0';  // no filter
        // Integer division gives an odd middle column to the right: w = 5 has two left columns and
        // three right ones.
        for (std::uint32_t x = 0; x < w; ++x)
            for (auto c : x < w / 2 ? left : right) raw += static_cast<char>(c);
    }
    // The buffer starts at the worst-case size; compress() then sets size to the bytes used, and
    // the resize drops the unused tail.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
    packed.resize(size);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    return png;
}

}  // namespace vistelo::testing

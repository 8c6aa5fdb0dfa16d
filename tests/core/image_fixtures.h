// Small image files built by the tests themselves: EXIF/TIFF blocks, BMP and ICO files by hand.
// Header-only so that the sanitizer build of the parser tests can use it without the codecs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vistelo::fixtures {

inline void put16(std::string& s, std::uint16_t v, bool be = false) {
    if (be)
        s += static_cast<char>(v >> 8), s += static_cast<char>(v & 0xFF);
    else
        s += static_cast<char>(v & 0xFF), s += static_cast<char>(v >> 8);
}
inline void put32(std::string& s, std::uint32_t v, bool be = false) {
    if (be) {
        put16(s, static_cast<std::uint16_t>(v >> 16), true);
        put16(s, static_cast<std::uint16_t>(v & 0xFFFF), true);
    } else {
        put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
        put16(s, static_cast<std::uint16_t>(v >> 16));
    }
}

// One directory entry; `values` holds the samples, written in the block's byte order.
struct Tag {
    std::uint16_t tag;
    std::uint16_t type;  // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED, 10 SRATIONAL
    std::vector<std::uint32_t> values;  // RATIONAL: numerator, denominator, ...
    std::string text;                   // ASCII / UNDEFINED bytes
};
inline Tag short_tag(std::uint16_t t, std::initializer_list<std::uint32_t> v) {
    return {t, 3, v, {}};
}
inline Tag long_tag(std::uint16_t t, std::initializer_list<std::uint32_t> v) {
    return {t, 4, v, {}};
}
inline Tag byte_tag(std::uint16_t t, std::initializer_list<std::uint32_t> v) {
    return {t, 1, v, {}};
}
inline Tag ascii_tag(std::uint16_t t, std::string s) { return {t, 2, {}, s + '\0'}; }
inline Tag rational_tag(std::uint16_t t, std::initializer_list<std::uint32_t> nd) {
    return {t, 5, nd, {}};
}

// A TIFF structure (header "II*\0"/"MM\0*", IFD0, optional Exif and GPS sub-directories and IFD1)
// as EXIF blocks carry it; offsets count from its first byte.
inline std::string tiff_block(std::vector<Tag> ifd0, const std::vector<Tag>& exif = {},
                              const std::vector<Tag>& gps = {}, const std::vector<Tag>& ifd1 = {},
                              bool be = false) {
    auto value_bytes = [&](const Tag& t) {
        std::string d;
        if (t.type == 2 || t.type == 7) return t.text;
        for (auto v : t.values) {
            if (t.type == 1)
                d += static_cast<char>(v);
            else if (t.type == 3)
                put16(d, static_cast<std::uint16_t>(v), be);
            else
                put32(d, v, be);
        }
        return d;
    };
    auto count_of = [](const Tag& t) -> std::uint32_t {
        if (t.type == 2 || t.type == 7) return static_cast<std::uint32_t>(t.text.size());
        if (t.type == 5 || t.type == 10) return static_cast<std::uint32_t>(t.values.size() / 2);
        return static_cast<std::uint32_t>(t.values.size());
    };
    // Directories are laid out one after another, each followed by its out-of-line values.
    std::string out = be ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    put32(out, 8, be);
    auto dir_size = [&](const std::vector<Tag>& tags) {
        std::size_t n = 2 + 12 * tags.size() + 4;
        for (auto& t : tags) {
            auto d = value_bytes(t);
            if (d.size() > 4) n += d.size() + (d.size() & 1);
        }
        return n;
    };
    std::vector<std::vector<Tag>> dirs{ifd0};
    const std::size_t at0 = 8;
    std::size_t next = at0 + dir_size(ifd0) + 2 * 12;  // room for the two pointer entries
    std::size_t exif_at = 0, gps_at = 0, ifd1_at = 0;
    if (!exif.empty()) exif_at = next, next += dir_size(exif);
    if (!gps.empty()) gps_at = next, next += dir_size(gps);
    if (!ifd1.empty()) ifd1_at = next, next += dir_size(ifd1);
    if (exif_at) dirs[0].push_back(long_tag(0x8769, {static_cast<std::uint32_t>(exif_at)}));
    if (gps_at) dirs[0].push_back(long_tag(0x8825, {static_cast<std::uint32_t>(gps_at)}));
    auto write_dir = [&](std::vector<Tag> tags, std::size_t at, std::size_t next_ifd) {
        out.resize(at, '\0');
        std::string extra;
        const std::size_t extra_at = at + 2 + 12 * tags.size() + 4;
        put16(out, static_cast<std::uint16_t>(tags.size()), be);
        for (auto& t : tags) {
            put16(out, t.tag, be);
            put16(out, t.type, be);
            put32(out, count_of(t), be);
            auto d = value_bytes(t);
            if (d.size() <= 4) {
                d.resize(4, '\0');
                out += d;
            } else {
                put32(out, static_cast<std::uint32_t>(extra_at + extra.size()), be);
                extra += d;
                if (extra.size() & 1) extra += '\0';
            }
        }
        put32(out, static_cast<std::uint32_t>(next_ifd), be);
        out += extra;
    };
    write_dir(dirs[0], at0, ifd1_at);
    if (exif_at) write_dir(exif, exif_at, 0);
    if (gps_at) write_dir(gps, gps_at, 0);
    if (ifd1_at) write_dir(ifd1, ifd1_at, 0);
    return out;
}

inline std::string orientation_block(std::uint16_t value, bool be = false) {
    return tiff_block({short_tag(274, {value})}, {}, {}, {}, be);
}

// A BMP file: 14-byte file header, `dib` (header, masks, palette) and `pixels`; the pixel offset
// is the size of what precedes the pixels unless `offset` is given.
inline std::string bmp_file(const std::string& dib, const std::string& pixels, long offset = -1) {
    std::string out = "BM";
    put32(out, static_cast<std::uint32_t>(14 + dib.size() + pixels.size()));
    put32(out, 0);
    put32(out, offset >= 0 ? static_cast<std::uint32_t>(offset)
                           : static_cast<std::uint32_t>(14 + dib.size()));
    return out + dib + pixels;
}

// A BITMAPINFOHEADER-family header of `size` bytes (40, 52, 56, 108, 124), with optional masks in
// the header (for sizes of 52 and more) and the palette appended.
inline std::string info_header(std::int32_t w, std::int32_t h, std::uint16_t bpp,
                               std::uint32_t compression, std::uint32_t size = 40,
                               std::vector<std::uint32_t> masks = {},
                               const std::vector<std::uint32_t>& palette_bgr = {},
                               std::uint32_t colors_used = 0) {
    std::string d;
    put32(d, size);
    put32(d, static_cast<std::uint32_t>(w));
    put32(d, static_cast<std::uint32_t>(h));
    put16(d, 1);
    put16(d, bpp);
    put32(d, compression);
    put32(d, 0);  // image size
    put32(d, 2835), put32(d, 2835);
    put32(d, colors_used);
    put32(d, 0);
    for (std::size_t i = 0; d.size() < size; ++i) put32(d, i < masks.size() ? masks[i] : 0);
    d.resize(size, '\0');
    if (size == 40)
        for (auto m : masks) put32(d, m);
    for (auto c : palette_bgr) put32(d, c);
    return d;
}

// Rows as given, each padded to four bytes.
inline std::string padded_rows(const std::vector<std::string>& rows) {
    std::string out;
    for (auto r : rows) {
        while (r.size() % 4) r += '\0';
        out += r;
    }
    return out;
}

// An ICO file from (width, height, bpp, data) entries.
struct IcoEntry {
    std::uint8_t w, h;
    std::uint16_t bpp;
    std::string data;
};
inline std::string ico_file(const std::vector<IcoEntry>& entries) {
    std::string out;
    put16(out, 0), put16(out, 1), put16(out, static_cast<std::uint16_t>(entries.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (auto& e : entries) {
        out += static_cast<char>(e.w), out += static_cast<char>(e.h), out += '\0', out += '\0';
        put16(out, 1), put16(out, e.bpp);
        put32(out, static_cast<std::uint32_t>(e.data.size())), put32(out, offset);
        offset += static_cast<std::uint32_t>(e.data.size());
    }
    for (auto& e : entries) out += e.data;
    return out;
}

inline std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += static_cast<char>(v);
    return s;
}

}  // namespace vistelo::fixtures

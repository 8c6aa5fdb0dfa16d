// Camera RAW and HEIF containers built by the tests: just the structure the metadata reader
// walks, with as few pixels as the case needs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/core/image_fixtures.h"

namespace vistelo::fixtures {

// One TIFF directory with the directories its pointer tags (SubIFDs 330, Exif 0x8769,
// GPS 0x8825) lead to.
struct TiffDir {
    // Order is free here, because put_tiff_dir sorts the entries. It also adds the pointer tags
    // and, for a strip, tags 273 and 279.
    std::vector<Tag> tags;
    // Parallel to children: child_tags[i] is the tag that receives the offset of children[i], so
    // the two lists must grow together.
    std::vector<std::uint16_t> child_tags = {};
    std::vector<TiffDir> children = {};
    std::string strip = {};  // pixel bytes the directory's StripOffsets point to, when not empty
};

namespace detail {

// Children and the strip are written before the directory itself, because its entries need their
// offsets. The root thus comes last in the file, and the returned offset is what the caller stores
// as a pointer.
inline std::uint32_t put_tiff_dir(std::string& out, const TiffDir& d) {
    std::vector<Tag> tags = d.tags;
    for (std::size_t i = 0; i < d.children.size(); ++i)
        tags.push_back(long_tag(d.child_tags[i], {put_tiff_dir(out, d.children[i])}));
    if (!d.strip.empty()) {
        if (out.size() & 1) out += '\0';
        tags.push_back(long_tag(273, {static_cast<std::uint32_t>(out.size())}));
        tags.push_back(long_tag(279, {static_cast<std::uint32_t>(d.strip.size())}));
        out += d.strip;
    }
    // TIFF requires ascending tags, so the sort has to wait until the pointer and strip entries
    // are in the list.
    std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
    if (out.size() & 1) out += '\0';
    const auto at = static_cast<std::uint32_t>(out.size());
    std::string extra;
    // Out-of-line values start after the 2-byte count, the 12-byte entries and the 4-byte link to
    // the next directory: with 2 tags that is `at` + 30.
    const std::size_t extra_at = at + 2 + 12 * tags.size() + 4;
    put16(out, static_cast<std::uint16_t>(tags.size()));
    for (const auto& t : tags) {
        std::string v;
        std::uint32_t count = 0;
        if (t.type == 2 || t.type == 7) {
            v = t.text;
            count = static_cast<std::uint32_t>(v.size());
        } else {
            for (auto x : t.values) {
                if (t.type == 1)
                    v += static_cast<char>(x);
                else if (t.type == 3)
                    put16(v, static_cast<std::uint16_t>(x));
                else
                    put32(v, x);
            }
            // A rational takes two numbers, so {28, 10} counts as one value.
            count = static_cast<std::uint32_t>(t.type == 5 || t.type == 10 ? t.values.size() / 2
                                                                           : t.values.size());
        }
        put16(out, t.tag);
        put16(out, t.type);
        put32(out, count);
        // One SHORT (2 bytes) fits into the entry and is zero-padded to four; three SHORTs (6
        // bytes) go to `extra` and leave an offset here.
        if (v.size() <= 4) {
            v.resize(4, '\0');
            out += v;
        } else {
            put32(out, static_cast<std::uint32_t>(extra_at + extra.size()));
            extra += v;
            if (extra.size() & 1) extra += '\0';
        }
    }
    put32(out, 0);
    out += extra;
    return at;
}

}  // namespace detail

// A little-endian TIFF file whose first directory is `ifd0`.
inline std::string tiff_file(const TiffDir& ifd0) {
    std::string out("II*\0\0\0\0\0", 8);
    const std::uint32_t at = detail::put_tiff_dir(out, ifd0);
    std::string off;
    put32(off, at);
    // The root's offset is known only once all it points to is written, so the header's zero
    // placeholder at byte 4 is replaced last.
    out.replace(4, 4, off);
    return out;
}

// A HEIF file whose primary item is a (dummy) HEVC picture and whose Exif item holds `tiff`.
inline std::string heif_with_exif(const std::string& tiff) {
    auto box = [](const char* type, const std::string& body) {
        std::string b;
        put32(b, static_cast<std::uint32_t>(8 + body.size()), true);
        return b + type + body;
    };
    auto full = [&](const char* type, std::uint8_t version, const std::string& body) {
        std::string vf(1, static_cast<char>(version));
        vf += std::string(3, '\0');
        return box(type, vf + body);
    };
    auto u16 = [](std::uint16_t v) {
        std::string s;
        put16(s, v, true);
        return s;
    };
    auto u32 = [](std::uint32_t v) {
        std::string s;
        put32(s, v, true);
        return s;
    };

    const std::string hevc(16, '\0');
    // The leading 6 is the distance from the end of that field to the TIFF header, which skips
    // "Exif\0\0".
    std::string exif = u32(6) + std::string("Exif\0\0", 6) + tiff;
    const std::string ftyp = box("ftyp", std::string("heic") + u32(0) + "mif1heic");
    auto meta_at = [&](std::uint32_t data_at) {
        const std::string hdlr = full("hdlr", 0, u32(0) + "pict" + std::string(13, '\0'));
        const std::string pitm = full("pitm", 0, u16(1));
        const std::string iinf = full("iinf", 0,
                                      u16(2) + full("infe", 2, u16(1) + u16(0) + "hvc1" + '\0') +
                                          full("infe", 2, u16(2) + u16(0) + "Exif" + '\0'));
        // 0x44 0x00 declares 4-byte offsets and lengths and no base offset; item 1 is the picture,
        // item 2 the Exif data right behind it.
        const std::string iloc =
            full("iloc", 0,
                 std::string("\x44\x00", 2) + u16(2) + u16(1) + u16(0) + u16(1) + u32(data_at) +
                     u32(static_cast<std::uint32_t>(hevc.size())) + u16(2) + u16(0) + u16(1) +
                     u32(data_at + static_cast<std::uint32_t>(hevc.size())) +
                     u32(static_cast<std::uint32_t>(exif.size())));
        return full("meta", 0, hdlr + pitm + iinf + iloc);
    };
    // A first pass with offset 0 only measures the box. Offsets have a fixed width, so the second
    // pass has the same size: 24 (ftyp) + 159 (meta) + 8 (mdat header) puts the picture at 191 and
    // the Exif item at 207.
    const std::string sized = meta_at(0);
    const auto data_at = static_cast<std::uint32_t>(ftyp.size() + sized.size() + 8);
    return ftyp + meta_at(data_at) + box("mdat", hevc + exif);
}

}  // namespace vistelo::fixtures

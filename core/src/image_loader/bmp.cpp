// Our own BMP reader: every header version, 1 to 32 bits per pixel, bit fields, RLE4/RLE8, and the
// icon form of a bitmap. Every offset and size read from the file is checked against the data
// before use, so a truncated or lying file fails (or stops early) without reading past the end.
#include <algorithm>
#include <bit>
#include <cstring>

#include "base/text.h"
#include "core/src/image_loader/codecs.h"

namespace vistelo::codec {

namespace {

enum : std::uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitfields = 3,
    kJpeg = 4,
    kPng = 5,
    kAlphaBitfields = 6
};

struct Channel {
    std::uint32_t mask = 0;
    unsigned shift = 0;
    std::uint32_t max = 0;  // mask >> shift
    std::uint8_t get(std::uint32_t px) const {
        if (!mask) return 0;
        const std::uint32_t v = (px & mask) >> shift;
        if (max == 255) return static_cast<std::uint8_t>(v);
        return static_cast<std::uint8_t>((static_cast<std::uint64_t>(v) * 255 + max / 2) / max);
    }
    static Channel of(std::uint32_t mask) {
        Channel c;
        c.mask = mask;
        if (mask) {
            c.shift = static_cast<unsigned>(std::countr_zero(mask));
            c.max = mask >> c.shift;
        }
        return c;
    }
};

struct Dib {
    std::uint32_t header_size = 0;
    std::uint32_t width = 0, height = 0;
    bool top_down = false;
    std::uint16_t bpp = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t colors_used = 0;
    std::uint32_t masks[4] = {};  // r, g, b, a
    bool explicit_masks = false;
    std::size_t table_end = 0;          // end of header, masks and palette within the DIB
    std::uint8_t palette[256][3] = {};  // r, g, b
};

std::string bad_header() { return "BMP 文件头无效"; }

// Parses header, masks and palette of the DIB that starts `dib`. In an icon the height counts the
// colour rows and the mask rows together.
Result<Dib> parse_dib(Bytes dib, bool icon) {
    Dib d;
    if (dib.size() < 4) return fail(truncated_text());
    const std::uint8_t* p = dib.data();
    d.header_size = le32(p);
    const std::uint32_t hs = d.header_size;
    if (hs != 12 && (hs < 16 || hs > 124)) return fail(bad_header());
    if (dib.size() < hs) return fail(truncated_text());
    std::int64_t w, h;
    if (hs == 12) {
        w = le16(p + 4);
        h = static_cast<std::int16_t>(le16(p + 6));
        d.bpp = le16(p + 10);
    } else {
        w = static_cast<std::int32_t>(le32(p + 4));
        h = static_cast<std::int32_t>(le32(p + 8));
        d.bpp = le16(p + 14);
        if (hs >= 20) d.compression = le32(p + 16);
        if (hs >= 36) d.colors_used = le32(p + 32);
    }
    if (w <= 0 || h == 0) return fail(format_text("图片尺寸无效: {}x{}", w, h));
    d.top_down = h < 0;
    h = h < 0 ? -h : h;
    if (icon) {
        h /= 2;
        if (h == 0) return fail(format_text("图片尺寸无效: {}x{}", w, h));
    }
    d.width = static_cast<std::uint32_t>(w);
    d.height = static_cast<std::uint32_t>(h);

    switch (d.bpp) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32: break;
        default: return fail(format_text("BMP 位深不受支持: {}", d.bpp));
    }
    switch (d.compression) {
        case kRgb: break;
        case kRle8:
            if (d.bpp != 8) return fail(bad_header());
            break;
        case kRle4:
            if (d.bpp != 4) return fail(bad_header());
            break;
        case kBitfields:
        case kAlphaBitfields:
            if (d.bpp != 16 && d.bpp != 32) return fail(bad_header());
            break;
        case kJpeg:
        case kPng: return fail("BMP 内嵌 JPEG/PNG 不受支持");
        default: return fail(format_text("BMP 压缩方式不受支持: {}", d.compression));
    }
    if ((d.compression == kRle8 || d.compression == kRle4) && d.top_down) return fail(bad_header());

    std::size_t pos = hs;
    if (d.compression == kBitfields || d.compression == kAlphaBitfields) {
        const unsigned n = d.compression == kAlphaBitfields ? 4 : 3;
        if (hs >= 40 + 4 * n) {
            for (unsigned i = 0; i < n; ++i) d.masks[i] = le32(p + 40 + 4 * i);
        } else {
            // The masks of a short header follow it.
            if (dib.size() < pos + 4 * n) return fail(truncated_text());
            for (unsigned i = 0; i < n; ++i) d.masks[i] = le32(p + pos + 4 * i);
            pos += 4 * n;
        }
        if (d.compression == kBitfields && hs >= 56) d.masks[3] = le32(p + 52);
        d.explicit_masks = true;
    } else if (d.bpp == 16) {
        d.masks[0] = 0x7C00, d.masks[1] = 0x03E0, d.masks[2] = 0x001F;
    } else if (d.bpp == 32) {
        // The fourth byte carries alpha (as FFmpeg and icon writers use it).
        d.masks[0] = 0x00FF0000, d.masks[1] = 0x0000FF00, d.masks[2] = 0x000000FF,
        d.masks[3] = 0xFF000000;
    }

    if (d.bpp <= 8) {
        const std::uint32_t full = 1u << d.bpp;
        std::uint32_t n = d.colors_used == 0 || d.colors_used > full ? full : d.colors_used;
        const std::size_t entry = hs == 12 ? 3 : 4;
        // A palette cut short by the end of data keeps the entries that are there.
        const std::size_t avail = dib.size() > pos ? (dib.size() - pos) / entry : 0;
        if (avail < n) {
            if (avail == 0) return fail(truncated_text());
            n = static_cast<std::uint32_t>(avail);
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* e = p + pos + i * entry;
            d.palette[i][0] = e[2], d.palette[i][1] = e[1], d.palette[i][2] = e[0];
        }
        pos += n * entry;
    }
    d.table_end = pos;
    return d;
}

std::uint64_t row_stride(std::uint32_t width, unsigned bpp) {
    return (static_cast<std::uint64_t>(width) * bpp + 31) / 32 * 4;
}

// Uncompressed rows into `out` (3 or 4 bytes per pixel). Returns false when the rows do not fit.
bool read_rows(const Dib& d, Bytes px, ImageBuffer& out) {
    const std::uint64_t stride = row_stride(d.width, d.bpp);
    const std::uint64_t last_row = (static_cast<std::uint64_t>(d.width) * d.bpp + 7) / 8;
    if (px.size() < stride * (d.height - 1) + last_row) return false;
    const unsigned ch = channel_count(out.type());
    const Channel r = Channel::of(d.masks[0]), g = Channel::of(d.masks[1]),
                  b = Channel::of(d.masks[2]), a = Channel::of(d.masks[3]);
    for (std::uint32_t y = 0; y < d.height; ++y) {
        const std::uint8_t* s = px.data() + stride * y;
        std::uint8_t* o = out.row(d.top_down ? y : d.height - 1 - y);
        switch (d.bpp) {
            case 1:
            case 2:
            case 4:
            case 8: {
                const unsigned per_byte = 8 / d.bpp, mask = (1u << d.bpp) - 1;
                for (std::uint32_t x = 0; x < d.width; ++x, o += ch) {
                    const unsigned shift = 8 - d.bpp * (x % per_byte + 1);
                    const auto* c = d.palette[(s[x / per_byte] >> shift) & mask];
                    o[0] = c[0], o[1] = c[1], o[2] = c[2];
                    if (ch == 4) o[3] = 255;
                }
                break;
            }
            case 24:
                for (std::uint32_t x = 0; x < d.width; ++x, s += 3, o += ch) {
                    o[0] = s[2], o[1] = s[1], o[2] = s[0];
                    if (ch == 4) o[3] = 255;
                }
                break;
            case 16:
            case 32: {
                const unsigned step = d.bpp / 8;
                for (std::uint32_t x = 0; x < d.width; ++x, s += step, o += ch) {
                    const std::uint32_t v = step == 2 ? le16(s) : le32(s);
                    o[0] = r.get(v), o[1] = g.get(v), o[2] = b.get(v);
                    if (ch == 4) o[3] = a.mask ? a.get(v) : 255;
                }
                break;
            }
        }
    }
    return true;
}

// RLE4/RLE8 into a zeroed `out`; pixels the stream never reaches stay black. Decoding stops at
// the end of the bitmap, of the picture or of the data.
void read_rle(const Dib& d, Bytes px, ImageBuffer& out) {
    std::memset(out.data(), 0, out.size_bytes());
    const unsigned ch = channel_count(out.type());
    const bool four = d.compression == kRle4;
    std::size_t i = 0;
    std::uint32_t x = 0, y = 0;  // y counts rows from the bottom
    auto put = [&](unsigned index) {
        if (x < d.width && y < d.height) {
            std::uint8_t* o = out.row(d.height - 1 - y) + static_cast<std::size_t>(x) * ch;
            const auto* c = d.palette[index & 0xFF];
            o[0] = c[0], o[1] = c[1], o[2] = c[2];
            if (ch == 4) o[3] = 255;
        }
        ++x;
    };
    const std::size_t n = px.size();
    const std::uint8_t* s = px.data();
    while (i + 1 < n && y < d.height) {
        const unsigned count = s[i], value = s[i + 1];
        i += 2;
        if (count > 0) {
            for (unsigned k = 0; k < count && x < d.width; ++k)
                put(four ? (k % 2 == 0 ? value >> 4 : value & 0x0F) : value);
            continue;
        }
        if (value == 0) {
            x = 0, ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (i + 1 >= n) break;
            x += s[i], y += s[i + 1];
            i += 2;
        } else {
            const std::size_t bytes = four ? (value + 1) / 2 : value;
            if (i + bytes > n) break;
            for (unsigned k = 0; k < value; ++k)
                put(four ? (k % 2 == 0 ? s[i + k / 2] >> 4 : s[i + k / 2] & 0x0F) : s[i + k]);
            i += bytes + (bytes & 1);
        }
    }
}

Result<MutableImage> decode_dib_pixels(const Dib& d, Bytes px, ColorType type) {
    MutableImage out = TRY(new_image(type, d.width, d.height));
    if (d.compression == kRle8 || d.compression == kRle4) {
        read_rle(d, px, *out);
    } else if (!read_rows(d, px, *out)) {
        return fail(truncated_text());
    }
    return out;
}

bool has_alpha_channel(const Dib& d) { return (d.bpp == 16 || d.bpp == 32) && d.masks[3] != 0; }

// A 32-bit picture whose alpha is zero everywhere was written by a program that left the fourth
// byte unused; showing it fully transparent would hide the whole picture.
bool all_alpha_zero(const ImageBuffer& img) {
    const std::uint8_t* p = img.data();
    const std::size_t n = static_cast<std::size_t>(img.width()) * img.height();
    for (std::size_t i = 0; i < n; ++i)
        if (p[i * 4 + 3] != 0) return false;
    return true;
}

void set_opaque(ImageBuffer& img) {
    std::uint8_t* p = img.data();
    const std::size_t n = static_cast<std::size_t>(img.width()) * img.height();
    for (std::size_t i = 0; i < n; ++i) p[i * 4 + 3] = 255;
}

}  // namespace

Result<DecodedImage> decode_bmp(Bytes data) {
    if (data.size() < 2 || data[0] != 'B' || data[1] != 'M') return fail("不是 BMP 文件");
    if (data.size() < 18) return fail(truncated_text());
    const std::uint32_t off_bits = le32(data.data() + 10);
    Bytes dib = data.subspan(14);
    Dib d = TRY(parse_dib(dib, false));
    // Pixels start where the file header says; an offset inside the tables is a writer's mistake,
    // so the data then starts right after them.
    std::size_t start = off_bits >= 14 + d.table_end ? off_bits - 14 : d.table_end;
    if (start > dib.size()) return fail(truncated_text());
    const ColorType type = has_alpha_channel(d) ? ColorType::Rgba8 : ColorType::Rgb8;
    MutableImage out = TRY(decode_dib_pixels(d, dib.subspan(start), type));
    if (type == ColorType::Rgba8 && !d.explicit_masks && all_alpha_zero(*out)) set_opaque(*out);
    return DecodedImage(std::move(out));
}

Result<DecodedImage> decode_ico_dib(Bytes dib) {
    Dib d = TRY(parse_dib(dib, true));
    if (d.top_down) return fail(bad_header());
    Bytes px = dib.subspan(d.table_end);
    MutableImage out = TRY(decode_dib_pixels(d, px, ColorType::Rgba8));
    const bool use_mask = !has_alpha_channel(d) || all_alpha_zero(*out);
    if (use_mask) {
        set_opaque(*out);
        // The 1-bit AND mask follows the colour rows; a set bit makes the pixel transparent.
        const std::uint64_t colour_bytes = row_stride(d.width, d.bpp) * d.height;
        const std::uint64_t mstride = row_stride(d.width, 1);
        if (d.compression == kRgb && px.size() >= colour_bytes + mstride * d.height) {
            const std::uint8_t* m = px.data() + colour_bytes;
            for (std::uint32_t y = 0; y < d.height; ++y) {
                std::uint8_t* o = out->row(d.height - 1 - y);
                const std::uint8_t* mr = m + mstride * y;
                for (std::uint32_t x = 0; x < d.width; ++x)
                    if (mr[x / 8] & (0x80 >> (x % 8))) o[x * 4 + 3] = 0;
            }
        }
    }
    return DecodedImage(std::move(out));
}

Result<Header> bmp_header(Bytes head) {
    if (head.size() < 2 || head[0] != 'B' || head[1] != 'M') return fail("不是 BMP 文件");
    if (head.size() < 26) return fail(truncated_text());
    const std::uint8_t* p = head.data() + 14;
    const std::size_t avail = head.size() - 14;
    const std::uint32_t hs = le32(p);
    std::int64_t w, h;
    std::uint16_t bpp;
    std::uint32_t compression = kRgb, alpha_mask = 0;
    if (hs == 12) {
        w = le16(p + 4);
        h = static_cast<std::int16_t>(le16(p + 6));
        bpp = le16(p + 10);
    } else if (hs >= 16 && hs <= 124) {
        w = static_cast<std::int32_t>(le32(p + 4));
        h = static_cast<std::int32_t>(le32(p + 8));
        bpp = avail >= 16 ? le16(p + 14) : 0;
        if (hs >= 20 && avail >= 20) compression = le32(p + 16);
        // Where the decoder finds the alpha mask: in a long header, or after a short one.
        if (compression == kBitfields && hs >= 56 && avail >= 56) alpha_mask = le32(p + 52);
        if (compression == kAlphaBitfields && avail >= (hs >= 56 ? 56u : hs + 16u))
            alpha_mask = le32(p + (hs >= 56 ? 52 : hs + 12));
    } else {
        return fail(bad_header());
    }
    if (h < 0) h = -h;
    if (w <= 0 || h == 0) return fail(format_text("图片尺寸无效: {}x{}", w, h));
    const bool alpha =
        (bpp == 32 && compression == kRgb) || ((bpp == 16 || bpp == 32) && alpha_mask != 0);
    return Header{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                  alpha ? ColorType::Rgba8 : ColorType::Rgb8};
}

}  // namespace vistelo::codec

/*
 * Decodes JPEG data with TurboJPEG into 8-bit grey or RGB pictures, and reads a JPEG's size and
 * type from its marker segments without the library. The decode parses the header, checks the full
 * size against the limit, picks a reduction and then writes into the output picture, with a detour
 * through a scratch buffer for CMYK. The header reader reports the full size, while a decode with
 * a target may return a smaller picture.
 */
#include <turbojpeg.h>

#include <algorithm>

#include "base/text.h"
#include "core/src/image_loader/codecs.h"

namespace vistelo::codec {

namespace {

struct TjHandle {
    tjhandle h = tjInitDecompress();
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
};

std::string tj_error(tjhandle h) { return tjGetErrorStr2(h); }

// The smallest DCT scale whose output keeps the long edge at or above `target_long`, used only
// when the picture is at least twice the target (a smaller reduction would cost sharpness for
// little speed).
tjscalingfactor pick_scale(int w, int h, std::uint32_t target_long) {
    tjscalingfactor best{1, 1};
    const int long_edge = std::max(w, h);
    // A target of 0 asks for full size. The doubling is done in 64 bits so a huge target cannot
    // wrap; once past this test the target is at most half of an int, which makes the cast in the
    // loop lossless.
    if (target_long == 0 || static_cast<std::uint64_t>(long_edge) < 2ull * target_long) return best;
    int count = 0;
    tjscalingfactor* factors = tjGetScalingFactors(&count);
    int best_long = long_edge;
    for (int i = 0; factors && i < count; ++i) {
        const auto f = factors[i];
        // Factors of 1/1 and above would not shrink the picture.
        if (f.num >= f.denom) continue;
        const int scaled = TJSCALED(long_edge, f);
        // For 6000x4000 and a target of 1000, 1/2 gives 3000 and 1/4 gives 1500, while 1/8 gives
        // 750 and is refused, so 1/4 wins.
        if (scaled >= static_cast<int>(target_long) && scaled < best_long) {
            best = f;
            best_long = scaled;
        }
    }
    return best;
}

}  // namespace

Result<DecodedImage> decode_jpeg(Bytes data, std::uint32_t target_long) {
    TjHandle tj;
    if (!tj.h) return fail(tjGetErrorStr2(nullptr));
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.h, data.data(), data.size(), &w, &h, &subsamp, &colorspace) != 0)
        return fail(tj_error(tj.h));
    const bool grey = colorspace == TJCS_GRAY;
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    const ColorType type = grey ? ColorType::L8 : ColorType::Rgb8;
    TRY_VOID(
        check_decode_limit(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), type));

    const tjscalingfactor scale = pick_scale(w, h, target_long);
    const int sw = TJSCALED(w, scale), sh = TJSCALED(h, scale);
    MutableImage out = TRY(
        ImageBuffer::create(type, static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh)));
    std::unique_ptr<std::uint8_t[]> cmyk_px;
    std::uint8_t* dest = out->data();
    if (cmyk) {
        // CMYK needs four bytes per pixel and the output holds three, so it cannot be decoded in
        // place. The nothrow form turns a failed allocation into an error result.
        cmyk_px.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(sw) * sh * 4]);
        if (!cmyk_px) return fail("内存不足");
        dest = cmyk_px.get();
    }
    // YCCK is also requested as CMYK, because TurboJPEG does not convert either of them to RGB.
    const int pf = grey ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGB;
    if (tjDecompress2(tj.h, data.data(), data.size(), dest, sw, 0, sh, pf, 0) != 0 &&
        tjGetErrorCode(tj.h) != TJERR_WARNING)  // a damaged tail still gives a usable picture
        return fail(tj_error(tj.h));
    if (cmyk) {
        // CMYK JPEGs come from Adobe software, which stores the inks inverted.
        const std::uint8_t* s = cmyk_px.get();
        std::uint8_t* d = out->data();
        const std::size_t n = static_cast<std::size_t>(sw) * sh;
        for (std::size_t i = 0; i < n; ++i, s += 4, d += 3) {
            // With inverted inks 255 means no ink, so colour times black over 255 gives RGB
            // directly. Adding 127 rounds: 255 and 200 give 51127 / 255 = 200, and the largest
            // case still ends at 255.
            const unsigned k = s[3];
            d[0] = static_cast<std::uint8_t>((s[0] * k + 127) / 255);
            d[1] = static_cast<std::uint8_t>((s[1] * k + 127) / 255);
            d[2] = static_cast<std::uint8_t>((s[2] * k + 127) / 255);
        }
    }
    return DecodedImage(std::move(out));
}

// Walks the segments up to the frame header, reading just the marker and length of those it
// passes. At the top of the loop pos is where a marker's 0xFF must stand.
Result<Header> jpeg_header(int fd) {
    std::uint8_t b[9];
    std::size_t n = TRY(read_at(fd, 0, b, 2));
    if (n < 2 || b[0] != 0xFF || b[1] != 0xD8) return fail("不是 JPEG 文件");
    std::uint64_t pos = 2;
    for (;;) {
        n = TRY(read_at(fd, pos, b, 4));
        if (n < 2) return fail(truncated_text());
        if (b[0] != 0xFF) return fail("JPEG 标记无效");
        const std::uint8_t m = b[1];
        if (m == 0xFF) {  // fill byte before a marker
            // One byte only, since the second 0xFF may itself begin the marker.
            pos += 1;
            continue;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {  // markers without a length
            pos += 2;
            continue;
        }
        // End of image or start of scan: after a scan header comes compressed data, which cannot
        // be walked by lengths.
        if (m == 0xD9 || m == 0xDA) return fail("JPEG 缺少帧头");
        if (n < 4) return fail(truncated_text());
        const std::uint16_t len = be16(b + 2);
        // The length counts its own two bytes, so a smaller value is malformed.
        if (len < 2) return fail("JPEG 标记无效");
        // C4, C8 and CC lie in the frame header range but are not frame headers.
        const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) {
            // These six bytes are precision, height, width and component count, with height before
            // width.
            n = TRY(read_at(fd, pos + 4, b, 6));
            if (n < 6) return fail(truncated_text());
            const std::uint32_t h = be16(b + 1), w = be16(b + 3);
            if (w == 0 || h == 0) return fail(format_text("图片尺寸无效: {}x{}", w, h));
            return Header{w, h, b[5] == 1 ? ColorType::L8 : ColorType::Rgb8};
        }
        pos += 2u + len;
    }
}

}  // namespace vistelo::codec

/*
 * Decodes PNG data with libspng into pictures that keep the file's 8-bit or 16-bit depth, and
 * reads size and type from the chunk headers without decoding. Both paths map colour type, depth
 * and the presence of tRNS to a picture type with the same rules, so a change in one mapping needs
 * the same change in the other. 16-bit files with tRNS take an extra pass that builds the alpha
 * channel by hand.
 */
#include <spng.h>

#include <memory>
#include <new>

#include "base/text.h"
#include "core/src/image_loader/codecs.h"

namespace vistelo::codec {

namespace {

struct SpngCtx {
    spng_ctx* ctx = spng_ctx_new(0);
    ~SpngCtx() {
        if (ctx) spng_ctx_free(ctx);
    }
};

std::string spng_error(int code) { return spng_strerror(code); }

}  // namespace

Result<DecodedImage> decode_png(Bytes data) {
    SpngCtx s;
    if (!s.ctx) return fail("内存不足");
    spng_set_png_buffer(s.ctx, data.data(), data.size());
    spng_ihdr ihdr{};
    if (int e = spng_get_ihdr(s.ctx, &ihdr)) return fail(spng_error(e));
    spng_trns trns{};
    // Any non-zero result counts as having no transparency, which includes the ordinary case of an
    // absent chunk.
    const bool has_trns = spng_get_trns(s.ctx, &trns) == 0;
    const bool deep = ihdr.bit_depth == 16;

    // The picture keeps the file's own sample depth and channels; palettes and tRNS add colour
    // and alpha as a viewer needs them. 16-bit samples are taken in the file's own layout, which
    // the library hands over in native byte order, as pictures hold them.
    ColorType type;
    int fmt = SPNG_FMT_PNG;
    switch (ihdr.color_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
            type = deep ? (has_trns ? ColorType::La16 : ColorType::L16)
                        : (has_trns ? ColorType::La8 : ColorType::L8);
            // The explicit format gives one byte per sample even when the file packs 1, 2 or 4
            // bits.
            if (!deep) fmt = has_trns ? SPNG_FMT_GA8 : SPNG_FMT_G8;
            break;
        // PNG allows only 8 or 16 bits for the types with alpha, so the file's own layout already
        // fits the picture and fmt stays unchanged.
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: type = deep ? ColorType::La16 : ColorType::La8; break;
        case SPNG_COLOR_TYPE_TRUECOLOR:
            type = deep ? (has_trns ? ColorType::Rgba16 : ColorType::Rgb16)
                        : (has_trns ? ColorType::Rgba8 : ColorType::Rgb8);
            if (!deep) fmt = has_trns ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
            break;
        case SPNG_COLOR_TYPE_INDEXED:
            // Palette entries are 8-bit colours whatever the width of the indices, so depth plays
            // no part here.
            type = has_trns ? ColorType::Rgba8 : ColorType::Rgb8;
            fmt = has_trns ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
            break;
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
            type = deep ? ColorType::Rgba16 : ColorType::Rgba8;
            break;
        default: return fail("PNG 颜色类型无效");
    }
    MutableImage out = TRY(new_image(type, ihdr.width, ihdr.height));
    // A 16-bit picture with a transparent colour gains an alpha channel: decode into a scratch
    // buffer, then expand.
    const bool expand = deep && has_trns;
    std::size_t need = 0;
    // The size is for fmt, not for the picture: a 100x100 16-bit RGB file with tRNS needs 60000
    // bytes here, while its Rgba16 picture holds 80000.
    if (int e = spng_decoded_image_size(s.ctx, fmt, &need)) return fail(spng_error(e));
    std::unique_ptr<std::uint8_t[]> scratch;
    std::uint8_t* dest = out->data();
    if (expand) {
        scratch.reset(new (std::nothrow) std::uint8_t[need]);
        if (!scratch) return fail("内存不足");
        dest = scratch.get();
    } else if (need != out->size_bytes()) {
        // Equal sizes are required because the library writes straight into the picture on this
        // path.
        return fail("PNG 解码格式不一致");
    }
    // The file's own layout has no room for an added alpha channel, so tRNS is applied by the
    // library only for the converted 8-bit formats.
    const int flags = fmt == SPNG_FMT_PNG ? 0 : SPNG_DECODE_TRNS;
    if (int e = spng_decode_image(s.ctx, dest, need, fmt, flags)) return fail(spng_error(e));
    if (expand) {
        // Just grey and truecolour get here: tRNS is not allowed beside an alpha channel, and
        // palettes are never 16 bits deep.
        const unsigned ch = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ? 1 : 3;
        const std::uint16_t key[3] = {ch == 1 ? trns.gray : trns.red, trns.green, trns.blue};
        const std::size_t n = static_cast<std::size_t>(ihdr.width) * ihdr.height;
        // The loop reads exactly this many bytes from scratch, so the size has to agree first.
        if (need != n * ch * 2) return fail("PNG 解码格式不一致");
        const auto* src = reinterpret_cast<const std::uint16_t*>(scratch.get());
        auto* o = reinterpret_cast<std::uint16_t*>(out->data());
        for (std::size_t i = 0; i < n; ++i, src += ch, o += ch + 1) {
            // A pixel is transparent only if every channel equals the key in all 16 bits. With key
            // 0, 0, 65535 the pixel 0, 0, 65534 stays opaque. The colour samples are copied either
            // way.
            bool transparent = true;
            for (unsigned c = 0; c < ch; ++c) {
                o[c] = src[c];
                transparent = transparent && src[c] == key[c];
            }
            o[ch] = transparent ? 0 : 0xFFFF;
        }
    }
    return DecodedImage(std::move(out));
}

// The offset is where the PNG begins in the file, so one embedded in another file can be read too.
// The 33 bytes are the 8-byte signature and the whole 25-byte IHDR chunk.
Result<Header> png_header(int fd, std::uint64_t offset) {
    static constexpr std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::uint8_t p[33];
    const std::size_t n = TRY(read_at(fd, offset, p, sizeof p));
    if (n < 8 || !std::equal(kSig, kSig + 8, p)) return fail("不是 PNG 文件");
    // 26 bytes reach just past the colour type, the last field used from this buffer.
    if (n < 26) return fail(truncated_text());
    if (!std::equal(p + 12, p + 16, "IHDR")) return fail("PNG 缺少 IHDR");
    const std::uint32_t w = be32(p + 16), h = be32(p + 20);
    if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu)
        return fail(format_text("图片尺寸无效: {}x{}", w, h));
    const bool deep = p[24] == 16;
    const std::uint8_t colour = p[25];
    // A tRNS chunk, which adds alpha, comes before the image data; the chunk headers up to there
    // are read one by one, skipping their contents.
    bool trns = false;
    // The other colour types carry their own alpha, so the chunk walk is skipped for them.
    if (colour == SPNG_COLOR_TYPE_GRAYSCALE || colour == SPNG_COLOR_TYPE_TRUECOLOR ||
        colour == SPNG_COLOR_TYPE_INDEXED) {
        std::uint64_t pos = offset + 33;
        // The cap bounds the reads on a file made of countless small chunks. Reaching it, or the
        // end of the file, leaves the type without added alpha and is not an error.
        for (int i = 0; i < 4096; ++i) {
            std::uint8_t c[8];
            if (TRY(read_at(fd, pos, c, 8)) < 8) break;
            if (std::equal(c + 4, c + 8, "tRNS")) trns = true;
            if (trns || std::equal(c + 4, c + 8, "IDAT") || std::equal(c + 4, c + 8, "IEND")) break;
            // The stored length covers the data alone; length, type and checksum add 12. A chunk
            // with 4 data bytes is therefore 16 long. The sum is 64-bit, so a large length cannot
            // wrap.
            pos += 12ull + be32(c);
        }
    }
    ColorType type;
    switch (colour) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
            type = deep ? (trns ? ColorType::La16 : ColorType::L16)
                        : (trns ? ColorType::La8 : ColorType::L8);
            break;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: type = deep ? ColorType::La16 : ColorType::La8; break;
        case SPNG_COLOR_TYPE_TRUECOLOR:
            type = deep ? (trns ? ColorType::Rgba16 : ColorType::Rgb16)
                        : (trns ? ColorType::Rgba8 : ColorType::Rgb8);
            break;
        case SPNG_COLOR_TYPE_INDEXED: type = trns ? ColorType::Rgba8 : ColorType::Rgb8; break;
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
            type = deep ? ColorType::Rgba16 : ColorType::Rgba8;
            break;
        default: return fail("PNG 颜色类型无效");
    }
    return Header{w, h, type};
}

}  // namespace vistelo::codec

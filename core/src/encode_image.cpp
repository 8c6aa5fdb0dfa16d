/*
 * Brings a decoded picture into the sample layout a codec accepts and writes the compressed result
 * to a C stream. encode_image derives the format from the file name, owns the file and passes its
 * stream to encode_image_stream, which picks the encoder. The JPEG and WebP encoders convert to 8
 * bits and compress the whole picture in memory before writing it, while the PNG encoder passes
 * the picture's own rows to the library one by one.
 */
#include "core/src/encode_image.h"

#include <spng.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/text.h"
#include "core/src/file_scanner.h"
#include "core/src/image_loader.h"

namespace vistelo {

namespace {

// Rounds to the nearest step, since 65535 / 255 is 257: 128 becomes 0, 129 becomes 1 and 65535
// becomes 255.
std::uint8_t u16_to_u8(std::uint16_t v) { return static_cast<std::uint8_t>((v + 128u) / 257u); }
std::uint8_t f32_to_u8(float v) {
    if (!(v > 0.0f)) return 0;  // also NaN
    // Values above the range, infinity included, are cut off here, so the rounding below stays
    // within a byte: 0.5 gives 127.5 and then 128.
    if (v >= 1.0f) return 255;
    return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

// One row of any colour type as 8-bit RGB (3) or RGBA (4) samples; a picture without alpha gets
// 255.
void row_to_8bit(const ImageBuffer& img, std::uint32_t y, unsigned out_ch, std::uint8_t* out) {
    const ColorType t = img.type();
    const unsigned ch = channel_count(t);
    const std::uint32_t w = img.width();
    const std::uint8_t* row = img.row(y);
    // Reads channel `c` of pixel `x` and scales it to 8 bits, whatever the sample size.
    auto sample = [&](std::uint32_t x, unsigned c) -> std::uint8_t {
        const std::size_t i = static_cast<std::size_t>(x) * ch + c;
        switch (bytes_per_sample(t)) {
            case 1: return row[i];
            case 2: {
                std::uint16_t v;
                // Copied out because a byte pointer may not be dereferenced as a wider type.
                std::memcpy(&v, row + i * 2, 2);
                return u16_to_u8(v);
            }
            default: {
                float v;
                std::memcpy(&v, row + i * 4, 4);
                return f32_to_u8(v);
            }
        }
    };
    for (std::uint32_t x = 0; x < w; ++x, out += out_ch) {
        // One or two channels mean grey, whose single value fills red, green and blue.
        if (ch <= 2) {
            out[0] = out[1] = out[2] = sample(x, 0);
        } else {
            out[0] = sample(x, 0), out[1] = sample(x, 1), out[2] = sample(x, 2);
        }
        // Alpha is the last channel: index 1 for grey with alpha, 3 for RGBA.
        if (out_ch == 4) out[3] = has_alpha(t) ? sample(x, ch - 1) : 255;
    }
}

// The picture's samples as one tightly packed 8-bit buffer of `out_ch` channels; no copy when
// the picture already has that form.
struct Pixels8 {
    // Stays empty when `data` points into the picture itself, which must then outlive this object.
    // A move keeps `data` valid because the vector hands over its storage; a copy would still
    // point at the old one.
    std::vector<std::uint8_t> owned;
    const std::uint8_t* data = nullptr;
};
Pixels8 as_8bit(const ImageBuffer& img, unsigned out_ch) {
    Pixels8 p;
    // `out_ch` has to be 3 or 4; anything but 3 is treated as RGBA.
    const ColorType want = out_ch == 3 ? ColorType::Rgb8 : ColorType::Rgba8;
    if (img.type() == want) {
        p.data = img.data();
        return p;
    }
    const std::size_t row = static_cast<std::size_t>(img.width()) * out_ch;
    // May throw std::bad_alloc, which both callers turn into an error result.
    p.owned.resize(row * img.height());
    for (std::uint32_t y = 0; y < img.height(); ++y)
        row_to_8bit(img, y, out_ch, p.owned.data() + row * y);
    p.data = p.owned.data();
    return p;
}

struct File {
    FILE* f = nullptr;
    // Serves as the stream's buffer, so it has to live until the stream is closed. The destructor
    // body closes the file before the members go away.
    char buf[8192];
    ~File() {
        if (f) std::fclose(f);
    }
};

Result<void> write_all(FILE* f, const void* data, std::size_t n) {
    if (std::fwrite(data, 1, n, f) != n) return fail(std::strerror(errno));
    return ok();
}

Result<void> encode_jpeg(const ImageBuffer& img, FILE* f, std::uint8_t quality) {
    // A JPEG frame header stores each side in 16 bits.
    if (img.width() > 65535 || img.height() > 65535)
        return fail(format_text("JPEG 的宽和高需在 1 到 65535 之间, 实际为 {}x{}", img.width(),
                                img.height()));
    Pixels8 px;
    try {
        px = as_8bit(img, 3);
    } catch (const std::bad_alloc&) {
        return fail("内存不足");
    }
    tjhandle tj = tjInitCompress();
    if (!tj) return fail(tjGetErrorStr2(nullptr));
    // Left null so that the library allocates the output itself, which is why it is released with
    // tjFree.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Brings the quality into the library's range: 0 becomes 1 and 200 becomes 100.
    const int q = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    const int rc =
        tjCompress2(tj, px.data, static_cast<int>(img.width()), 0, static_cast<int>(img.height()),
                    TJPF_RGB, &out, &size, TJSAMP_420, q, 0);
    // The error text belongs to the handle, so it is taken before tjDestroy.
    Result<void> r = rc == 0 ? write_all(f, out, size) : fail(tjGetErrorStr2(tj));
    tjFree(out);
    tjDestroy(tj);
    return r;
}

Result<void> encode_png(const ImageBuffer& img, FILE* f) {
    std::uint8_t colour;
    switch (channel_count(img.type())) {
        case 1: colour = SPNG_COLOR_TYPE_GRAYSCALE; break;
        case 2: colour = SPNG_COLOR_TYPE_GRAYSCALE_ALPHA; break;
        case 3: colour = SPNG_COLOR_TYPE_TRUECOLOR; break;
        default: colour = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA; break;
    }
    // Gives 8 or 16 for integer samples; 32 can only be float, which PNG cannot store.
    const unsigned depth = bytes_per_sample(img.type()) * 8;
    if (depth == 32) return fail("PNG 不支持 32 位浮点样本");
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                       spng_ctx_free);
    if (!ctx) return fail("内存不足");
    spng_ihdr ihdr{};
    ihdr.width = img.width();
    ihdr.height = img.height();
    ihdr.bit_depth = static_cast<std::uint8_t>(depth);
    ihdr.color_type = colour;
    int e = spng_set_png_file(ctx.get(), f);
    // Each step runs only while `e` is still 0, so the first error is the one reported.
    if (!e) e = spng_set_ihdr(ctx.get(), &ihdr);
    // Speed over size: the files are views and outputs the user asked for, written while waiting.
    if (!e) e = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
    // In progressive mode this call takes no pixels and only prepares the encoder; the rows follow
    // below. The finalize flag has the library end the file after the last row.
    if (!e)
        e = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                              SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    if (e) return fail(spng_strerror(e));
    // The library takes 16-bit samples in native order, as pictures hold them, and writes them
    // big-endian itself.
    const std::size_t row_bytes = img.row_bytes();
    for (std::uint32_t y = 0; y < img.height(); ++y) {
        e = spng_encode_row(ctx.get(), img.row(y), row_bytes);
        // SPNG_EOI comes with the last row and means the image is complete, not that it failed.
        if (e && e != SPNG_EOI) return fail(spng_strerror(e));
    }
    return ok();
}

Result<void> encode_webp(const ImageBuffer& img, FILE* f) {
    const bool alpha = has_alpha(img.type());
    Pixels8 px;
    try {
        px = as_8bit(img, alpha ? 4 : 3);
    } catch (const std::bad_alloc&) {
        return fail("内存不足");
    }
    if (img.width() > WEBP_MAX_DIMENSION || img.height() > WEBP_MAX_DIMENSION)
        return fail(format_text("WebP 的宽和高不能超过 {}", WEBP_MAX_DIMENSION));
    std::uint8_t* out = nullptr;
    const int w = static_cast<int>(img.width()), h = static_cast<int>(img.height());
    // The stride is in bytes, so it is the width times the channel count. A size of 0 signals
    // failure.
    const std::size_t size = alpha ? WebPEncodeLosslessRGBA(px.data, w, h, w * 4, &out)
                                   : WebPEncodeLosslessRGB(px.data, w, h, w * 3, &out);
    Result<void> r = size ? write_all(f, out, size) : fail("WebP 编码失败");
    WebPFree(out);
    return r;
}

}  // namespace

Result<void> encode_image_stream(const DecodedImage& picture, ImageFormat format, std::FILE* out,
                                 std::uint8_t quality) {
    if (!picture) return fail("没有图像");
    switch (format) {
        case ImageFormat::Jpeg: return encode_jpeg(*picture, out, quality);
        case ImageFormat::Png: return encode_png(*picture, out);
        case ImageFormat::Webp: return encode_webp(*picture, out);
        default: return fail("输出格式需要是 JPEG、PNG 或 WebP");
    }
}

Result<void> encode_image(const DecodedImage& picture, const std::string& path,
                          std::uint8_t quality) {
    auto format = image_format_from_ext(lower_extension(path));
    if (!format) return fail(unknown_format_text(path));
    // Tested before the file is opened, because mode "wb" would empty an existing one.
    if (*format != ImageFormat::Jpeg && *format != ImageFormat::Png && *format != ImageFormat::Webp)
        return fail("输出格式需要是 JPEG、PNG 或 WebP");
    if (!picture) return fail("编码图片失败: 没有图像");

    File file;
    file.f = std::fopen(path.c_str(), "wbe");
    if (!file.f) return fail(std::strerror(errno));
    // Has to come before the first write to the stream.
    std::setvbuf(file.f, file.buf, _IOFBF, sizeof file.buf);
    if (auto r = encode_image_stream(picture, *format, file.f, quality); !r)
        return fail(format_text("编码图片失败: {}", r.error()));
    if (std::fflush(file.f) != 0) return fail(std::strerror(errno));
    // Takes the stream away from `file` so that its destructor does not close it a second time.
    // The explicit close lets a late write error be reported, and `file` still holds the buffer
    // meanwhile.
    FILE* f = std::exchange(file.f, nullptr);
    if (std::fclose(f) != 0) return fail(std::strerror(errno));
    return ok();
}

}  // namespace vistelo

// TIFF through libtiff: grey, RGB and their alpha forms at 8 and 16 bits and RGB float are read
// as stored; every other layout (palette, bilevel, CMYK, YCbCr, ...) through libtiff's RGBA
// conversion. The first directory only.
#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "base/text.h"
#include "core/src/image_loader.h"
#include "core/src/image_loader/codecs.h"

namespace vistelo::codec {

namespace {

struct Messages {
    std::string last_error;
};

int on_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    static_cast<Messages*>(user)->last_error = buf;
    return 1;  // handled: nothing reaches stderr
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Tiff {
    TIFF* tif = nullptr;
    Messages messages;
    ~Tiff() {
        if (tif) TIFFClose(tif);
    }
    std::string error(const char* fallback) const {
        return messages.last_error.empty() ? fallback : messages.last_error;
    }
};

// Opens a duplicate of `fd` (libtiff closes what it was given), without memory mapping so that a
// file cut short while being read gives an error instead of a signal.
Result<void> open_tiff(Tiff& t, int fd, const char* name) {
    int own = ::dup(fd);
    if (own < 0) return fail(std::strerror(errno));
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) {
        ::close(own);
        return fail("内存不足");
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kDecodeLimitBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &t.messages);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, nullptr);
    t.tif = TIFFFdOpenExt(own, name, "rm", opts);
    TIFFOpenOptionsFree(opts);
    if (!t.tif) {
        ::close(own);
        return fail(t.error("不是 TIFF 文件"));
    }
    return ok();
}

Result<Size> size_of(Tiff& t) {
    std::uint32_t w = 0, h = 0;
    if (!TIFFGetField(t.tif, TIFFTAG_IMAGEWIDTH, &w) ||
        !TIFFGetField(t.tif, TIFFTAG_IMAGELENGTH, &h) || w == 0 || h == 0)
        return fail(format_text("图片尺寸无效: {}x{}", w, h));
    return Size{w, h};
}

// The colour type of a layout read as stored, or none for the RGBA conversion.
std::optional<ColorType> direct_type(TIFF* tif) {
    std::uint16_t spp = 1, bps = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT,
                  photo = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photo) || planar != PLANARCONFIG_CONTIG)
        return std::nullopt;
    if (format == SAMPLEFORMAT_IEEEFP && bps == 32 && photo == PHOTOMETRIC_RGB) {
        if (spp == 3) return ColorType::Rgb32F;
        if (spp == 4) return ColorType::Rgba32F;
        return std::nullopt;
    }
    if (format != SAMPLEFORMAT_UINT || (bps != 8 && bps != 16)) return std::nullopt;
    const bool deep = bps == 16;
    if (photo == PHOTOMETRIC_MINISBLACK && spp == 1) return deep ? ColorType::L16 : ColorType::L8;
    if (photo == PHOTOMETRIC_MINISBLACK && spp == 2) return deep ? ColorType::La16 : ColorType::La8;
    if (photo == PHOTOMETRIC_RGB && spp == 3) return deep ? ColorType::Rgb16 : ColorType::Rgb8;
    if (photo == PHOTOMETRIC_RGB && spp == 4) return deep ? ColorType::Rgba16 : ColorType::Rgba8;
    return std::nullopt;
}

Result<DecodedImage> read_direct(Tiff& t, ColorType type, Size size) {
    MutableImage out = TRY(new_image(type, size.first, size.second));
    const std::size_t row = out->row_bytes();
    if (TIFFIsTiled(t.tif)) {
        std::uint32_t tw = 0, th = 0;
        TIFFGetField(t.tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t.tif, TIFFTAG_TILELENGTH, &th);
        const tmsize_t tile_size = TIFFTileSize(t.tif);
        const std::size_t px = bytes_per_pixel(type);
        if (tw == 0 || th == 0 || tile_size <= 0 ||
            static_cast<std::uint64_t>(tile_size) < std::uint64_t{tw} * th * px)
            return fail(t.error("TIFF 分块无效"));
        std::unique_ptr<std::uint8_t[]> tile(new (std::nothrow)
                                                 std::uint8_t[static_cast<std::size_t>(tile_size)]);
        if (!tile) return fail("内存不足");
        for (std::uint32_t ty = 0; ty < size.second; ty += th)
            for (std::uint32_t tx = 0; tx < size.first; tx += tw) {
                if (TIFFReadTile(t.tif, tile.get(), tx, ty, 0, 0) < 0)
                    return fail(t.error("TIFF 数据损坏"));
                const std::uint32_t cw = std::min(tw, size.first - tx),
                                    ch = std::min(th, size.second - ty);
                for (std::uint32_t y = 0; y < ch; ++y)
                    std::memcpy(out->row(ty + y) + tx * px, tile.get() + std::size_t{y} * tw * px,
                                cw * px);
            }
    } else {
        if (static_cast<std::uint64_t>(TIFFScanlineSize(t.tif)) != row)
            return fail(t.error("TIFF 行长度不一致"));
        for (std::uint32_t y = 0; y < size.second; ++y)
            if (TIFFReadScanline(t.tif, out->row(y), y, 0) < 0)
                return fail(t.error("TIFF 数据损坏"));
    }
    return DecodedImage(std::move(out));
}

Result<DecodedImage> read_rgba(Tiff& t, Size size) {
    char emsg[1024] = {};
    if (!TIFFRGBAImageOK(t.tif, emsg)) return fail(emsg[0] ? emsg : "TIFF 格式不受支持");
    MutableImage out = TRY(new_image(ColorType::Rgba8, size.first, size.second));
    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, t.tif, 0, emsg))
        return fail(emsg[0] ? emsg : "TIFF 格式不受支持");
    // Rows as stored: the Orientation tag is applied later with the EXIF orientation, as for
    // every other format.
    img.req_orientation = img.orientation;
    const int okay = TIFFRGBAImageGet(&img, reinterpret_cast<std::uint32_t*>(out->data()),
                                      size.first, size.second);
    TIFFRGBAImageEnd(&img);
    if (!okay) return fail(t.error("TIFF 数据损坏"));
    static_assert(std::endian::native == std::endian::little, "RGBA raster bytes are R, G, B, A");
    return DecodedImage(std::move(out));
}

}  // namespace

Result<DecodedImage> decode_tiff(int fd, const char* name) {
    Tiff t;
    TRY_VOID(open_tiff(t, fd, name));
    const Size size = TRY(size_of(t));
    if (auto type = direct_type(t.tif)) return read_direct(t, *type, size);
    return read_rgba(t, size);
}

Result<Header> tiff_header(int fd, const char* name) {
    Tiff t;
    TRY_VOID(open_tiff(t, fd, name));
    const Size size = TRY(size_of(t));
    return Header{size.first, size.second, direct_type(t.tif).value_or(ColorType::Rgba8)};
}

}  // namespace vistelo::codec

// Image files encoded by the codec libraries themselves, for the decoding tests.
#pragma once

#include <gif_lib.h>
#include <jxl/encode.h>
#include <spng.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vistelo::fixtures {

using Rgb = std::array<std::uint8_t, 3>;

// A JPEG of w × h from `colour(x, y)`, baseline 4:4:4 so that colour blocks stay clean.
inline std::string jpeg_bytes(int w, int h, const std::function<Rgb(int, int)>& colour,
                              int pf = TJPF_RGB, int quality = 95) {
    // The pixel format alone fixes the channel count: 1 for TJPF_GRAY, 3 for TJPF_RGB, 4 for
    // TJPF_CMYK, so `pf` must be a valid TurboJPEG format.
    const int ch = tjPixelSize[pf];
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * ch);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = colour(x, y);
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * ch];
            // Channels beyond the third repeat the blue value, which keeps the index inside Rgb; a
            // grey image takes just the first value of the colour.
            for (int i = 0; i < ch; ++i) p[i] = c[std::min(i, 2)];
            if (pf == TJPF_CMYK) p[3] = 255;  // K = 255 (Adobe-inverted: no black ink)
        }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Grey input gets the grey subsampling, so the file holds a single component and decodes as
    // grey rather than as RGB with equal channels.
    const int samp = pf == TJPF_GRAY ? TJSAMP_GRAY : TJSAMP_444;
    // A pitch of 0 means packed rows of w × ch bytes, as `px` is laid out. With `out` null,
    // TurboJPEG allocates the result itself, so it has to be released with tjFree once copied.
    if (tjCompress2(tj, px.data(), w, 0, h, pf, &out, &size, samp, quality, 0) != 0)
        throw std::runtime_error(tjGetErrorStr2(tj));
    std::string s(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    return s;
}

// The JPEG with an APP1 EXIF segment holding `tiff` right after its SOI marker.
inline std::string with_app1(const std::string& jpeg, const std::string& tiff) {
    std::string seg = "\xFF\xE1";
    // The segment length counts its own two bytes and the six of the Exif signature, but not the
    // FF E1 marker. For a 26-byte `tiff` it is 34, written high byte first as 00 22. The field has
    // 16 bits, so `tiff` may hold at most 65527 bytes.
    const std::size_t len = 2 + 6 + tiff.size();
    seg += static_cast<char>(len >> 8), seg += static_cast<char>(len & 0xFF);
    // The explicit length 6 keeps the two NUL bytes of the signature; built from the bare literal,
    // the string would end after "Exif".
    seg += std::string("Exif\0\0", 6) + tiff;
    return jpeg.substr(0, 2) + seg + jpeg.substr(2);
}

// Filled positionally by the tests, so the order of the fields matters; the defaulted ones at the
// end may be left out, and png_bytes then writes no chunk for them.
struct PngSpec {
    std::uint32_t w, h;
    std::uint8_t depth, colour_type;
    std::vector<std::uint8_t> rows = {};  // PNG layout: packed, 16-bit big-endian, no filter bytes
    std::vector<Rgb> palette = {};
    std::vector<std::uint16_t> trns = {};  // grey: 1 value; RGB: 3; palette: alpha per entry
    std::string exif = {};                 // eXIf chunk body
};

inline std::string png_bytes(const PngSpec& s) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    // The three zeros are the compression, filter and interlace methods; interlace 0 means the
    // rows are stored in plain top-to-bottom order.
    spng_ihdr ihdr{s.w, s.h, s.depth, s.colour_type, 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    if (!s.palette.empty()) {
        spng_plte plte{};
        plte.n_entries = static_cast<std::uint32_t>(s.palette.size());
        for (std::size_t i = 0; i < s.palette.size(); ++i)
            plte.entries[i] = {s.palette[i][0], s.palette[i][1], s.palette[i][2], 0};
        spng_set_plte(ctx, &plte);
    }
    // The meaning of a tRNS chunk depends on the colour type: one grey sample, one RGB triple, or
    // a list of alphas for the palette. The list may be shorter than the palette; entries past its
    // end stay opaque.
    if (!s.trns.empty()) {
        spng_trns t{};
        if (s.colour_type == SPNG_COLOR_TYPE_GRAYSCALE)
            t.gray = s.trns[0];
        else if (s.colour_type == SPNG_COLOR_TYPE_TRUECOLOR)
            t.red = s.trns[0], t.green = s.trns[1], t.blue = s.trns[2];
        else {
            t.n_type3_entries = static_cast<std::uint32_t>(s.trns.size());
            for (std::size_t i = 0; i < s.trns.size(); ++i)
                t.type3_alpha[i] = static_cast<std::uint8_t>(s.trns[i]);
        }
        spng_set_trns(ctx, &t);
    }
    if (!s.exif.empty()) {
        // The struct wants a mutable pointer, hence the cast. It points into `s`, which stays
        // alive through the encoding below.
        spng_exif e{s.exif.size(), const_cast<char*>(s.exif.data())};
        spng_set_exif(ctx, &e);
    }
    // The rows are in the file's own layout (16-bit samples big-endian): the raw format.
    int rc =
        spng_encode_image(ctx, s.rows.data(), s.rows.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE);
    if (rc) throw std::runtime_error(spng_strerror(rc));
    // The finished buffer passes to the caller with spng_get_png_buffer, so it is copied and then
    // released with free(), separately from the context.
    size_t len = 0;
    int err = 0;
    void* buf = spng_get_png_buffer(ctx, &len, &err);
    std::string out(static_cast<const char*>(buf), len);
    std::free(buf);
    spng_ctx_free(ctx);
    return out;
}

// `px` holds packed rows, 4 bytes per pixel with alpha and 3 without. Colours come back exactly
// except under alpha 0, where the encoder may change them to compress better, so expect no
// particular colour there.
inline std::string webp_lossless(int w, int h, const std::vector<std::uint8_t>& px, bool alpha) {
    std::uint8_t* out = nullptr;
    const std::size_t n = alpha ? WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &out)
                                : WebPEncodeLosslessRGB(px.data(), w, h, w * 3, &out);
    std::string s(reinterpret_cast<char*>(out), n);
    WebPFree(out);
    return s;
}

// The WebP with an EXIF chunk (the container becomes the extended form).
inline std::string webp_with_exif(const std::string& webp, const std::string& tiff) {
    WebPData in{reinterpret_cast<const std::uint8_t*>(webp.data()), webp.size()};
    // The 1 makes the mux take its own copy of the input; the same flag for the chunk below does
    // so for the EXIF data.
    WebPMux* mux = WebPMuxCreate(&in, 1);
    WebPData exif{reinterpret_cast<const std::uint8_t*>(tiff.data()), tiff.size()};
    WebPMuxSetChunk(mux, "EXIF", &exif, 1);
    WebPData out;
    WebPMuxAssemble(mux, &out);
    // The assembled bytes belong to `out`, so they are copied before WebPDataClear releases them.
    std::string s(reinterpret_cast<const char*>(out.bytes), out.size);
    WebPDataClear(&out);
    WebPMuxDelete(mux);
    return s;
}

// A two-frame animation of uniform RGBA frames.
inline std::string webp_animation(int w, int h, std::array<std::uint8_t, 4> first,
                                  std::array<std::uint8_t, 4> second) {
    WebPAnimEncoderOptions opts;
    WebPAnimEncoderOptionsInit(&opts);
    WebPAnimEncoder* enc = WebPAnimEncoderNew(w, h, &opts);
    WebPConfig config;
    WebPConfigInit(&config);
    // Lossless coding lets a test compare the frame colours exactly.
    config.lossless = 1;
    int ts = 0;
    for (auto c : {first, second}) {
        std::vector<std::uint8_t> px;
        for (int i = 0; i < w * h; ++i) px.insert(px.end(), c.begin(), c.end());
        WebPPicture pic;
        WebPPictureInit(&pic);
        // Lossless WebP works on ARGB samples, so the picture is switched to them before the
        // import.
        pic.width = w, pic.height = h, pic.use_argb = 1;
        WebPPictureImportRGBA(&pic, px.data(), w * 4);
        WebPAnimEncoderAdd(enc, &pic, ts, &config);
        WebPPictureFree(&pic);
        ts += 100;
    }
    // A null frame ends the animation. Frames start at 0 and 100 ms, and this call at 200 ms gives
    // the second one its duration of 100 ms; it must come before the assembly.
    WebPAnimEncoderAdd(enc, nullptr, ts, nullptr);
    WebPData out;
    WebPDataInit(&out);
    WebPAnimEncoderAssemble(enc, &out);
    std::string s(reinterpret_cast<const char*>(out.bytes), out.size);
    WebPDataClear(&out);
    WebPAnimEncoderDelete(enc);
    return s;
}

// A GIF with one frame of `w` × `h` indices placed at (left, top) on a screen of sw × sh.
inline std::string gif_bytes(int sw, int sh, int left, int top, int w, int h,
                             const std::vector<std::uint8_t>& idx, const std::vector<Rgb>& colours,
                             int transparent = -1, bool interlace = false) {
    std::string out;
    int err = 0;
    // The library hands its output to the callback in pieces, which are appended to `out` through
    // UserData. Returning `n` reports the whole piece as written.
    GifFileType* g = EGifOpen(
        &out,
        [](GifFileType* f, const GifByteType* b, int n) {
            static_cast<std::string*>(f->UserData)->append(reinterpret_cast<const char*>(b), n);
            return n;
        },
        &err);
    std::vector<GifColorType> c;
    for (auto& rgb : colours) c.push_back({rgb[0], rgb[1], rgb[2]});
    // GifMakeMapObject accepts only a power of two as the number of colours, so callers pad
    // `colours` to 2, 4, 8 and so on.
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(c.size()), c.data());
    // Selects GIF89a, the version that defines the graphic control extension written below for
    // transparency.
    EGifSetGifVersion(g, true);
    EGifPutScreenDesc(g, sw, sh, 8, 0, map);
    if (transparent >= 0) {
        // The first byte sets only the transparency flag, the next two are a zero delay, and the
        // last is the transparent index. The extension applies to the image that follows, so it is
        // written before the image descriptor.
        GifByteType gce[4] = {1, 0, 0, static_cast<GifByteType>(transparent)};
        EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, gce);
    }
    EGifPutImageDesc(g, left, top, w, h, interlace, nullptr);
    // EGifPutLine takes a mutable buffer, so each row goes through this copy and `idx` stays
    // untouched.
    std::vector<GifPixelType> line(static_cast<std::size_t>(w));
    auto row = [&](int y) {
        std::memcpy(line.data(), &idx[static_cast<std::size_t>(y) * w],
                    static_cast<std::size_t>(w));
        EGifPutLine(g, line.data(), w);
    };
    if (interlace) {
        for (int pass : {0, 1, 2, 3}) {
            // An interlaced GIF stores its rows in four passes. For h = 10 they are 0, 8; then 4;
            // then 2, 6; then 1, 3, 5, 7, 9. `idx` itself stays in display order.
            const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int y = start[pass]; y < h; y += step[pass]) row(y);
        }
    } else {
        for (int y = 0; y < h; ++y) row(y);
    }
    // Closing writes the trailer into `out` and frees `g`. The colour map made above is still
    // owned here and is freed separately.
    EGifCloseFile(g, &err);
    GifFreeMapObject(map);
    return out;
}

// Filled positionally like PngSpec. `orientation` 0 leaves the tag out of the file.
struct TiffSpec {
    std::uint32_t w, h;
    std::uint16_t spp, bps, photometric, sample_format = SAMPLEFORMAT_UINT;
    std::vector<std::uint8_t> px = {};         // native layout, rows packed
    std::vector<std::uint16_t> colormap = {};  // palette: 3 × 2^bps entries (r..., g..., b...)
    std::uint32_t tile = 0;                    // tile side; 0 for strips
    std::uint16_t orientation = 0;
    std::uint16_t extra_alpha = 0;  // EXTRASAMPLE_* for the last sample, 0 for none
};

// Writes straight to `path`, unlike the helpers that return bytes, and replaces a file already
// there. Both `px` and `h` must be non-zero in size, since the row length is derived from them.
inline void write_tiff(const std::string& path, const TiffSpec& s) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bps);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, s.sample_format);
    // Samples are interleaved pixel by pixel, which is how `px` holds them.
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    if (s.extra_alpha) {
        std::uint16_t extra[1] = {s.extra_alpha};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (s.orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, s.orientation);
    if (!s.colormap.empty()) {
        // The three thirds are passed as separate red, green and blue tables; with 768 entries
        // they start at 0, 256 and 512.
        const std::size_t n = s.colormap.size() / 3;
        TIFFSetField(t, TIFFTAG_COLORMAP, s.colormap.data(), s.colormap.data() + n,
                     s.colormap.data() + 2 * n);
    }
    // Bytes per row come from the data, not from spp and bps: 18 bytes over 3 rows give 6.
    const std::size_t row = s.px.size() / s.h;
    if (s.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, s.tile);
        // Bytes per pixel, so the tiled branch needs samples that fill whole bytes. For 20 pixels
        // in a 60-byte row it is 3, and a tile of side 16 takes 768 bytes.
        const std::size_t px = row / s.w;
        std::vector<std::uint8_t> tile(s.tile * s.tile * px);
        for (std::uint32_t ty = 0; ty < s.h; ty += s.tile)
            for (std::uint32_t tx = 0; tx < s.w; tx += s.tile) {
                // Edge tiles are stored at full size. Clearing keeps pixels of the previous tile
                // out of the padding: in a 20 × 18 image the last tile holds just 4 × 2 real
                // pixels.
                std::fill(tile.begin(), tile.end(), 0);
                for (std::uint32_t y = 0; y < s.tile && ty + y < s.h; ++y)
                    for (std::uint32_t x = 0; x < s.tile && tx + x < s.w; ++x)
                        std::memcpy(&tile[(y * s.tile + x) * px],
                                    &s.px[(ty + y) * row + (tx + x) * px], px);
                TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
            }
    } else {
        // Two rows per strip make an image of three rows or more span several strips.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
        std::vector<std::uint8_t> line(row);
        for (std::uint32_t y = 0; y < s.h; ++y) {
            std::memcpy(line.data(), &s.px[y * row], row);
            TIFFWriteScanline(t, line.data(), y, 0);
        }
    }
    // Closing writes the directory with the tags and frees the handle; before this the file can't
    // be read.
    TIFFClose(t);
}

// A lossless JPEG XL of `channels` (1 grey, 3 RGB, 4 RGBA) at 8 or 16 bits, or 32-bit float.
inline std::string jxl_bytes(std::uint32_t w, std::uint32_t h, std::uint32_t channels,
                             JxlDataType type, const void* px, std::size_t px_size,
                             std::uint32_t orientation = 1) {
    JxlEncoder* enc = JxlEncoderCreate(nullptr);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = w, info.ysize = h;
    info.bits_per_sample = type == JXL_TYPE_UINT8 ? 8 : type == JXL_TYPE_UINT16 ? 16 : 32;
    // A 32-bit float has 8 exponent bits; 0 marks integer samples. Alpha repeats the depth of the
    // colour channels below.
    info.exponent_bits_per_sample = type == JXL_TYPE_FLOAT ? 8 : 0;
    info.num_color_channels = channels >= 3 ? 3 : 1;
    info.num_extra_channels = channels == 4 ? 1 : 0;
    info.alpha_bits = channels == 4 ? info.bits_per_sample : 0;
    info.alpha_exponent_bits = channels == 4 ? info.exponent_bits_per_sample : 0;
    // Keeps the samples in their own colour space. Lossless coding needs this, as the codec's
    // internal colour transform would not give back exact values.
    info.uses_original_profile = JXL_TRUE;
    // The orientation is only recorded in the header; `w`, `h` and `px` describe the picture
    // before turning.
    info.orientation = static_cast<JxlOrientation>(orientation);
    if (JxlEncoderSetBasicInfo(enc, &info) != JXL_ENC_SUCCESS)
        throw std::runtime_error("jxl basic info");
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, channels < 3);
    JxlEncoderSetColorEncoding(enc, &colour);
    // The settings belong to the encoder and go with it. The basic info and colour encoding have
    // to be set before the frame is added.
    JxlEncoderFrameSettings* fs = JxlEncoderFrameSettingsCreate(enc, nullptr);
    JxlEncoderSetFrameLossless(fs, JXL_TRUE);
    JxlPixelFormat fmt{channels, type, JXL_NATIVE_ENDIAN, 0};
    if (JxlEncoderAddImageFrame(fs, &fmt, px, px_size) != JXL_ENC_SUCCESS)
        throw std::runtime_error("jxl frame");
    // Announces that no more frames follow; without it the loop below could not reach
    // JXL_ENC_SUCCESS.
    JxlEncoderCloseInput(enc);
    std::string out(4096, '\0');
    std::size_t used = 0;
    for (;;) {
        // Pointer and space are worked out anew in each round because resize may move the buffer.
        // The encoder advances `next`, so `used` keeps what is already written while the buffer
        // grows from 4096 to 8192 and on; the unused tail is cut off at the end.
        auto* next = reinterpret_cast<std::uint8_t*>(out.data() + used);
        std::size_t avail = out.size() - used;
        JxlEncoderStatus st = JxlEncoderProcessOutput(enc, &next, &avail);
        used = static_cast<std::size_t>(next - reinterpret_cast<std::uint8_t*>(out.data()));
        if (st == JXL_ENC_SUCCESS) break;
        if (st != JXL_ENC_NEED_MORE_OUTPUT) throw std::runtime_error("jxl encode");
        out.resize(out.size() * 2);
    }
    out.resize(used);
    JxlEncoderDestroy(enc);
    return out;
}

}  // namespace vistelo::fixtures

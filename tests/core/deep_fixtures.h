// 16-bit PNG and TIFF files written and read by libpng and libtiff themselves, with the byte
// order spelled out here, so that a test does not depend on our codecs to tell what a file holds.
#pragma once

#include <png.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace vistelo::fixtures {

// Distinct high and low bytes, so that a swapped sample never reads as itself.
inline constexpr std::uint16_t kDeepSamples[] = {0x1234, 0xABCD, 0x2000, 0x00FF, 0xFE01, 0x0102};

struct DeepPng {
    std::uint32_t w = 0, h = 0;
    int colour_type = 0, bit_depth = 0;
    std::vector<std::uint16_t> samples = {};  // rows packed, channel after channel
    std::vector<std::uint16_t> trns = {};     // grey: 1 value, RGB: 3
};

inline int png_channels(int colour_type) {
    switch (colour_type) {
        case PNG_COLOR_TYPE_GRAY: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        default: return 4;
    }
}

// Writes a 16-bit PNG through libpng; each sample is stored high byte first, as PNG requires.
inline void write_png16(const std::string& path, const DeepPng& png) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    png_structp w = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(w);
    if (setjmp(png_jmpbuf(w))) {
        png_destroy_write_struct(&w, &info);
        std::fclose(f);
        throw std::runtime_error("libpng failed writing " + path);
    }
    png_init_io(w, f);
    png_set_IHDR(w, info, png.w, png.h, 16, png.colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color_16 key{};
    if (!png.trns.empty()) {
        if (png.colour_type == PNG_COLOR_TYPE_GRAY)
            key.gray = png.trns[0];
        else
            key.red = png.trns[0], key.green = png.trns[1], key.blue = png.trns[2];
        png_set_tRNS(w, info, nullptr, 0, &key);
    }
    png_write_info(w, info);
    const std::size_t row_samples = std::size_t{png.w} * png_channels(png.colour_type);
    std::vector<png_byte> row(row_samples * 2);
    for (std::uint32_t y = 0; y < png.h; ++y) {
        for (std::size_t i = 0; i < row_samples; ++i) {
            const std::uint16_t v = png.samples[y * row_samples + i];
            row[2 * i] = static_cast<png_byte>(v >> 8);
            row[2 * i + 1] = static_cast<png_byte>(v & 0xFF);
        }
        png_write_row(w, row.data());
    }
    png_write_end(w, info);
    png_destroy_write_struct(&w, &info);
    std::fclose(f);
}

// Reads any PNG through libpng, without transformations; 16-bit samples are put together from
// their stored high and low bytes. Bit depths below 16 give their samples as they are.
inline DeepPng read_png(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + path);
    png_structp r = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(r);
    if (setjmp(png_jmpbuf(r))) {
        png_destroy_read_struct(&r, &info, nullptr);
        std::fclose(f);
        throw std::runtime_error("libpng failed reading " + path);
    }
    png_init_io(r, f);
    png_read_info(r, info);
    DeepPng out;
    out.w = png_get_image_width(r, info);
    out.h = png_get_image_height(r, info);
    out.colour_type = png_get_color_type(r, info);
    out.bit_depth = png_get_bit_depth(r, info);
    std::vector<png_byte> row(png_get_rowbytes(r, info));
    const std::size_t row_samples = std::size_t{out.w} * png_channels(out.colour_type);
    for (std::uint32_t y = 0; y < out.h; ++y) {
        png_read_row(r, row.data(), nullptr);
        for (std::size_t i = 0; i < row_samples; ++i)
            out.samples.push_back(out.bit_depth == 16
                                      ? static_cast<std::uint16_t>(row[2 * i] << 8 | row[2 * i + 1])
                                      : row[i]);
    }
    png_destroy_read_struct(&r, &info, nullptr);
    std::fclose(f);
    return out;
}

// Writes an uncompressed 16-bit grey or RGB TIFF through libtiff in the given byte order; the
// samples are handed over as numbers and libtiff stores them in the file's order.
inline void write_tiff16(const std::string& path, std::uint32_t w, std::uint32_t h,
                         std::uint16_t channels, const std::vector<std::uint16_t>& samples,
                         bool big_endian) {
    TIFF* t = TIFFOpen(path.c_str(), big_endian ? "wb" : "wl");
    if (!t) throw std::runtime_error("cannot create " + path);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    const std::size_t row = std::size_t{w} * channels;
    for (std::uint32_t y = 0; y < h; ++y) {
        std::vector<std::uint16_t> line(samples.begin() + y * row, samples.begin() + (y + 1) * row);
        if (TIFFWriteScanline(t, line.data(), y, 0) < 0) throw std::runtime_error("libtiff write");
    }
    TIFFClose(t);
}

}  // namespace vistelo::fixtures

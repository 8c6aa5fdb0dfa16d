// Decoding files of every format and colour type, EXIF orientation on both roads, the header
// reader, routing by extension and the decoded-image cache.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <zlib.h>

#include "core/src/exif_orientation.h"
#include "core/src/file_scanner.h"
#include "core/src/image_loader.h"
#include "tests/core/image_codec_fixtures.h"
#include "tests/core/image_fixtures.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using testing::TempHome;
using testing::write_file;

// Lets tests write bytes as plain ints without casts; values are expected in 0 to 255, since
// larger ones lose their high bits.
std::vector<std::uint8_t> u8(std::initializer_list<int> v) { return {v.begin(), v.end()}; }
// Splits each value into high and low byte, the sample order of 16-bit PNG: 0x1234 becomes 12 34.
std::vector<std::uint8_t> be16s(std::initializer_list<int> v) {
    std::vector<std::uint8_t> out;
    for (int x : v)
        out.push_back(static_cast<std::uint8_t>(x >> 8)),
            out.push_back(static_cast<std::uint8_t>(x & 0xFF));
    return out;
}
// Bytes in the machine's own order, which is what the TIFF writer and the JPEG XL encoder are
// given here. PNG rows need be16s instead.
template <class T>
std::vector<std::uint8_t> native(std::initializer_list<T> v) {
    std::vector<std::uint8_t> out(v.size() * sizeof(T));
    std::memcpy(out.data(), std::data(v), out.size());
    return out;
}

// The samples of one pixel as numbers (floats as they are).
std::vector<double> pixel(const DecodedImage& img, std::uint32_t x, std::uint32_t y) {
    const ColorType t = img->type();
    // Pixels are packed within a row; going through row(y) leaves the distance between rows to the
    // image.
    const std::uint8_t* p = img->row(y) + static_cast<std::size_t>(x) * bytes_per_pixel(t);
    std::vector<double> out;
    for (unsigned c = 0; c < channel_count(t); ++c) {
        if (bytes_per_sample(t) == 1)
            out.push_back(p[c]);
        else if (bytes_per_sample(t) == 2) {
            // Copied with memcpy because `p` is a byte pointer; reading through a cast pointer
            // could break alignment and aliasing rules. The samples are taken in native byte
            // order, so a big-endian PNG sample left unswapped would show up as a wrong number.
            std::uint16_t v;
            std::memcpy(&v, p + 2 * c, 2);
            out.push_back(v);
        } else {
            float v;
            std::memcpy(&v, p + 4 * c, 4);
            out.push_back(v);
        }
    }
    return out;
}

// One expected pixel: `v` holds one number per channel in the range of the sample type, so 255 is
// full in 8 bits, 65535 in 16 bits, and floats stand as they are.
struct Px {
    std::uint32_t x, y;
    std::vector<double> v;
};

::testing::AssertionResult pixels_near(const DecodedImage& img, const std::vector<Px>& want,
                                       double tolerance) {
    for (const auto& p : want) {
        // Checked before pixel() reads, so an image smaller than expected becomes a test failure
        // instead of a read out of bounds.
        if (p.x >= img->width() || p.y >= img->height())
            return ::testing::AssertionFailure() << "pixel " << p.x << "," << p.y << " outside";
        auto got = pixel(img, p.x, p.y);
        // A different number of channels counts as a mismatch, so an RGB expectation can't pass on
        // an RGBA image whose first three samples agree.
        bool same = got.size() == p.v.size();
        for (std::size_t i = 0; same && i < got.size(); ++i)
            same = std::fabs(got[i] - p.v[i]) <= tolerance;
        if (!same) {
            // The failure lists what was decoded; the first wrong pixel ends the comparison.
            auto f = ::testing::AssertionFailure() << "pixel " << p.x << "," << p.y << ": got";
            for (double g : got) f << " " << g;
            return f;
        }
    }
    return ::testing::AssertionSuccess();
}

// A row of the format table. Only the listed pixels are compared, and a tolerance of 0 demands
// exact samples, which suits the lossless formats; the JPEG rows set their own.
struct FileCase {
    std::string name;
    std::string file;  // name inside the test folder
    std::string data;
    ColorType type;
    std::uint32_t w, h;
    std::vector<Px> pixels = {};
    double tolerance = 0;
};

// 8 × 8 blocks of red, green, blue and white, in the quadrants of a 16 × 16 JPEG.
Rgb quadrant(int x, int y) {
    static const Rgb c[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    // The two comparisons form an index from 0 to 3: (15, 0) gives 1, green, and (0, 15) gives 2,
    // blue. The borders at 8 match JPEG's 8 × 8 blocks, so each block has one colour and the
    // corners stay close to it.
    return c[(y >= 8) * 2 + (x >= 8)];
}

// Each row goes through two paths, the full decode and the header reader, and both must report the
// same size and colour type. That covers types that come from more than the header fields, such as
// grey 8 with tRNS, which has to be La8 in both.
TEST(DecodeImageFile, EveryFormatAndColourType) {
    TempHome home;
    const Rgb red{255, 0, 0};
    // Some values worked out: 0xA0 is 1010 0000, so the 1-bit pixels are 1, 0, 1 and widen to 255,
    // 0, 255. In the palette case with one tRNS alpha, entry 0 gets 10 and entry 1 stays at 255.
    // The interlaced GIF is checked at rows 1, 3 and 6, which hold indices 1, 3 and 2; a decoder
    // that ignored the pass order would put other rows there. The 3 × 3 frame placed at (1, 1)
    // leaves just one pixel on its 2 × 2 screen.
    std::vector<FileCase> cases = {
        {"JPEG RGB",
         "a.jpg",
         jpeg_bytes(16, 16, quadrant),
         ColorType::Rgb8,
         16,
         16,
         {{0, 0, {255, 0, 0}},
          {15, 0, {0, 255, 0}},
          {0, 15, {0, 0, 255}},
          {15, 15, {255, 255, 255}}},
         12},
        {"JPEG grey",
         "g.jpeg",
         jpeg_bytes(
             8, 8,
             [](int x, int) {
                 // Only the first value reaches a grey JPEG. The ramp runs from 0 to 7 × 30 = 210,
                 // which the last expected pixel checks.
                 return Rgb{static_cast<std::uint8_t>(x * 30), 0, 0};
             },
             TJPF_GRAY),
         ColorType::L8,
         8,
         8,
         {{0, 0, {0}}, {7, 0, {210}}},
         6},
        {"JPEG CMYK",
         "c.jpg",
         jpeg_bytes(
             8, 8,
             [&](int, int) {
                 // In the inverted convention 255 means no ink and 0 means full ink, so this is no
                 // cyan with full magenta and yellow: red, as expected after conversion to RGB.
                 return Rgb{255, 0, 0};
             },
             TJPF_CMYK),
         ColorType::Rgb8,
         8,
         8,
         {{3, 3, {255, 0, 0}}},
         8},
        {"PNG grey 1-bit",
         "g1.png",
         png_bytes({3, 1, 1, SPNG_COLOR_TYPE_GRAYSCALE, u8({0xA0})}),
         ColorType::L8,
         3,
         1,
         {{0, 0, {255}}, {1, 0, {0}}, {2, 0, {255}}}},
        {"PNG grey 8",
         "g8.png",
         png_bytes({2, 1, 8, SPNG_COLOR_TYPE_GRAYSCALE, u8({7, 200})}),
         ColorType::L8,
         2,
         1,
         {{1, 0, {200}}}},
        {"PNG grey 8 + tRNS",
         "gt.png",
         png_bytes({2, 1, 8, SPNG_COLOR_TYPE_GRAYSCALE, u8({7, 200}), {}, {7}}),
         ColorType::La8,
         2,
         1,
         {{0, 0, {7, 0}}, {1, 0, {200, 255}}}},
        {"PNG grey 16",
         "g16.png",
         png_bytes({2, 1, 16, SPNG_COLOR_TYPE_GRAYSCALE, be16s({0x1234, 0xFEDC})}),
         ColorType::L16,
         2,
         1,
         {{0, 0, {0x1234}}, {1, 0, {0xFEDC}}}},
        {"PNG grey 16 + tRNS",
         "g16t.png",
         png_bytes({2, 1, 16, SPNG_COLOR_TYPE_GRAYSCALE, be16s({0x1234, 0xFEDC}), {}, {0x1234}}),
         ColorType::La16,
         2,
         1,
         {{0, 0, {0x1234, 0}}, {1, 0, {0xFEDC, 0xFFFF}}}},
        {"PNG grey+alpha 8",
         "ga.png",
         png_bytes({1, 1, 8, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, u8({9, 99})}),
         ColorType::La8,
         1,
         1,
         {{0, 0, {9, 99}}}},
        {"PNG grey+alpha 16",
         "ga16.png",
         png_bytes({1, 1, 16, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, be16s({0x0102, 0x0304})}),
         ColorType::La16,
         1,
         1,
         {{0, 0, {0x0102, 0x0304}}}},
        {"PNG RGB 8",
         "rgb.png",
         png_bytes({1, 1, 8, SPNG_COLOR_TYPE_TRUECOLOR, u8({1, 2, 3})}),
         ColorType::Rgb8,
         1,
         1,
         {{0, 0, {1, 2, 3}}}},
        {"PNG RGB 8 + tRNS",
         "rgbt.png",
         png_bytes({2, 1, 8, SPNG_COLOR_TYPE_TRUECOLOR, u8({1, 2, 3, 4, 5, 6}), {}, {1, 2, 3}}),
         ColorType::Rgba8,
         2,
         1,
         {{0, 0, {1, 2, 3, 0}}, {1, 0, {4, 5, 6, 255}}}},
        {"PNG RGB 16",
         "rgb16.png",
         png_bytes({1, 1, 16, SPNG_COLOR_TYPE_TRUECOLOR, be16s({0x0102, 0x0304, 0xFFFE})}),
         ColorType::Rgb16,
         1,
         1,
         {{0, 0, {0x0102, 0x0304, 0xFFFE}}}},
        {"PNG RGBA 8",
         "rgba.png",
         png_bytes({1, 1, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, u8({1, 2, 3, 4})}),
         ColorType::Rgba8,
         1,
         1,
         {{0, 0, {1, 2, 3, 4}}}},
        {"PNG RGBA 16",
         "rgba16.png",
         png_bytes(
             {1, 1, 16, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, be16s({0x0102, 0x0304, 0x0506, 0x0708})}),
         ColorType::Rgba16,
         1,
         1,
         {{0, 0, {0x0102, 0x0304, 0x0506, 0x0708}}}},
        {"PNG palette",
         "pal.png",
         png_bytes({2, 1, 8, SPNG_COLOR_TYPE_INDEXED, u8({1, 0}), {{1, 2, 3}, {4, 5, 6}}}),
         ColorType::Rgb8,
         2,
         1,
         {{0, 0, {4, 5, 6}}, {1, 0, {1, 2, 3}}}},
        {"PNG palette + tRNS",
         "palt.png",
         png_bytes({2, 1, 8, SPNG_COLOR_TYPE_INDEXED, u8({1, 0}), {{1, 2, 3}, {4, 5, 6}}, {10}}),
         ColorType::Rgba8,
         2,
         1,
         {{0, 0, {4, 5, 6, 255}}, {1, 0, {1, 2, 3, 10}}}},
        {"WebP RGB",
         "a.webp",
         webp_lossless(2, 1, u8({1, 2, 3, 4, 5, 6}), false),
         ColorType::Rgb8,
         2,
         1,
         {{0, 0, {1, 2, 3}}, {1, 0, {4, 5, 6}}}},
        {"WebP RGBA",
         "b.webp",
         webp_lossless(1, 1, u8({1, 2, 3, 128}), true),
         ColorType::Rgba8,
         1,
         1,
         {{0, 0, {1, 2, 3, 128}}}},
        {"WebP animation: first frame",
         "anim.webp",
         webp_animation(3, 2, {10, 20, 30, 255}, {200, 100, 50, 255}),
         ColorType::Rgba8,
         3,
         2,
         {{2, 1, {10, 20, 30, 255}}}},
        {"GIF frame on its screen",
         "a.gif",
         gif_bytes(4, 3, 1, 1, 2, 1, u8({1, 2}), {{0, 0, 0}, red, {0, 0, 255}, {9, 9, 9}}),
         ColorType::Rgba8,
         4,
         3,
         {{0, 0, {0, 0, 0, 0}}, {1, 1, {255, 0, 0, 255}}, {2, 1, {0, 0, 255, 255}}}},
        {"GIF transparent index",
         "t.gif",
         gif_bytes(2, 1, 0, 0, 2, 1, u8({1, 2}), {{0, 0, 0}, red, {0, 0, 255}, {9, 9, 9}}, 2),
         ColorType::Rgba8,
         2,
         1,
         {{0, 0, {255, 0, 0, 255}}, {1, 0, {0, 0, 0, 0}}}},
        {"GIF interlaced",
         "i.gif",
         gif_bytes(1, 10, 0, 0, 1, 10, u8({0, 1, 2, 3, 0, 1, 2, 3, 0, 1}),
                   {{0, 0, 0}, red, {0, 255, 0}, {0, 0, 255}}, -1, true),
         ColorType::Rgba8,
         1,
         10,
         {{0, 1, {255, 0, 0, 255}}, {0, 3, {0, 0, 255, 255}}, {0, 6, {0, 255, 0, 255}}}},
        {"GIF frame beyond the screen is clipped",
         "c.gif",
         gif_bytes(2, 2, 1, 1, 3, 3, std::vector<std::uint8_t>(9, 1), {{0, 0, 0}, red}),
         ColorType::Rgba8,
         2,
         2,
         {{1, 1, {255, 0, 0, 255}}, {0, 0, {0, 0, 0, 0}}}},
    };
    for (const auto& c : cases) {
        const fs::path p = home.root() / c.file;
        write_file(p, c.data);
        auto r = decode_image_file(p.string());
        // The assertion ends the whole test, since the lines after it dereference the result; the
        // expectations below let the remaining checks and cases go on.
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
        EXPECT_EQ((*r)->type(), c.type) << c.name;
        EXPECT_EQ((*r)->width(), c.w) << c.name;
        EXPECT_EQ((*r)->height(), c.h) << c.name;
        EXPECT_TRUE(pixels_near(*r, c.pixels, c.tolerance)) << c.name;
        // The file is opened a second time because decoder_header takes over the reader it is
        // given.
        auto opened = open_image_with_format(p.string());
        ASSERT_TRUE(opened.has_value()) << c.name;
        auto header = decoder_header(std::move(*opened));
        ASSERT_TRUE(header.has_value()) << c.name << ": " << header.error();
        EXPECT_EQ(header->width, c.w) << c.name;
        EXPECT_EQ(header->height, c.h) << c.name;
        EXPECT_EQ(header->color_type, c.type) << c.name;
    }
}

// Covers sample layouts, strips and tiles, and the types that decode through RGBA. write_tiff
// produces the files, so the expected size comes from the same spec.
TEST(DecodeImageFile, TiffLayouts) {
    TempHome home;
    // In the RGB 8 case pixel (1, 2) starts at byte (2 × 2 + 1) × 3 = 15, giving 16, 17, 18. With
    // two rows per strip it lies in the second strip, so reading only the first would be noticed.
    struct Case {
        std::string name;
        TiffSpec spec;
        ColorType type;
        std::vector<Px> pixels;
    } cases[] = {
        {"grey 8",
         {2, 1, 1, 8, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT, u8({5, 250})},
         ColorType::L8,
         {{1, 0, {250}}}},
        {"grey 16",
         {2, 1, 1, 16, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT,
          native<std::uint16_t>({7, 60000})},
         ColorType::L16,
         {{1, 0, {60000}}}},
        {"grey + alpha",
         {1,
          1,
          2,
          8,
          PHOTOMETRIC_MINISBLACK,
          SAMPLEFORMAT_UINT,
          u8({5, 6}),
          {},
          0,
          0,
          EXTRASAMPLE_UNASSALPHA},
         ColorType::La8,
         {{0, 0, {5, 6}}}},
        {"RGB 8",
         {2, 3, 3, 8, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT,
          u8({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18})},
         ColorType::Rgb8,
         {{1, 2, {16, 17, 18}}}},
        {"RGBA 16",
         {1,
          1,
          4,
          16,
          PHOTOMETRIC_RGB,
          SAMPLEFORMAT_UINT,
          native<std::uint16_t>({1, 2, 3, 65535}),
          {},
          0,
          0,
          EXTRASAMPLE_UNASSALPHA},
         ColorType::Rgba16,
         {{0, 0, {1, 2, 3, 65535}}}},
        {"RGB float",
         {1, 1, 3, 32, PHOTOMETRIC_RGB, SAMPLEFORMAT_IEEEFP, native<float>({0.25f, 0.5f, 2.0f})},
         ColorType::Rgb32F,
         {{0, 0, {0.25, 0.5, 2.0}}}},
        {"RGB 8 tiled",
         {20, 18, 3, 8, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, {}, {}, 16},
         ColorType::Rgb8,
         {{19, 17, {19, 17, 36}}, {3, 16, {3, 16, 19}}}},
        {"palette via RGBA",
         {2, 1, 1, 8, PHOTOMETRIC_PALETTE, SAMPLEFORMAT_UINT, u8({1, 0})},
         ColorType::Rgba8,
         {{0, 0, {255, 0, 0, 255}}, {1, 0, {0, 0, 0, 255}}}},
        {"white is zero via RGBA",
         {1, 1, 1, 8, PHOTOMETRIC_MINISWHITE, SAMPLEFORMAT_UINT, u8({0})},
         ColorType::Rgba8,
         {{0, 0, {255, 255, 255, 255}}}},
    };
    // The pixels are too many to list in the table, so they are filled in here. The case is found
    // by its position, 6 for the tiled one and 7 for the palette below; inserting a case before
    // them means changing both numbers.
    auto& tiled = cases[6].spec;
    // Each pixel encodes its own place as x, y, x + y, so a misplaced tile shows at once. (19, 17)
    // must read 19, 17, 36 and comes from the bottom-right tile; (3, 16) comes from the
    // bottom-left one. The largest sum is 36, well within a byte.
    for (std::uint32_t y = 0; y < tiled.h; ++y)
        for (std::uint32_t x = 0; x < tiled.w; ++x)
            tiled.px.insert(tiled.px.end(),
                            {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x + y)});
    auto& pal = cases[7].spec;
    // The map holds 256 reds, then the greens, then the blues. Index 1 in the red part makes entry
    // 1 pure red while entry 0 stays black; 65535 has to come out as 255.
    pal.colormap.assign(3 * 256, 0);
    pal.colormap[1] = 65535;  // entry 1 red
    for (auto& c : cases) {
        const std::string p = (home.root() / (c.name + ".tif")).string();
        write_tiff(p, c.spec);
        auto r = decode_image_file(p);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
        EXPECT_EQ((*r)->type(), c.type) << c.name;
        EXPECT_EQ((*r)->width(), c.spec.w) << c.name;
        EXPECT_EQ((*r)->height(), c.spec.h) << c.name;
        EXPECT_TRUE(pixels_near(*r, c.pixels, 0)) << c.name;
        // The open result is dereferenced unchecked because the decode of the same path has just
        // succeeded.
        auto header = decoder_header(*open_image_with_format(p));
        ASSERT_TRUE(header.has_value()) << header.error();
        EXPECT_EQ(header->width, c.spec.w);
        EXPECT_EQ(header->color_type, c.type) << c.name;
    }
}

// Covers integer and float samples, the orientation stored in the codestream itself, and the exact
// error texts. The files go through decode_for_display rather than decode_image_file.
TEST(DecodeForDisplay, JpegXl) {
    TempHome home;
    struct Case {
        std::string name;
        std::string data;
        ColorType type;
        std::uint32_t w, h;
        std::vector<Px> pixels;
    };
    const auto rgb8 = u8({10, 20, 30, 40, 50, 60});
    const auto grey16 = native<std::uint16_t>({1000, 60000});
    const auto rgbaf = native<float>({0.5f, 0.25f, 1.0f, 0.75f});
    // Four different pixels in a square: turning by 180 degrees keeps the size, so only the
    // positions can show that orientation 3 was applied. Stored (1, 1), with 100, 110, 120, has to
    // arrive at (0, 0).
    const auto rgb8_col = u8({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120});  // 2 × 2
    // Orientation 6 turns the stored 2 × 1 row into a 1 × 2 column, with the left pixel on top.
    // The expected size is the turned one.
    std::vector<Case> cases = {
        {"8-bit RGB",
         jxl_bytes(2, 1, 3, JXL_TYPE_UINT8, rgb8.data(), rgb8.size()),
         ColorType::Rgb8,
         2,
         1,
         {{0, 0, {10, 20, 30}}, {1, 0, {40, 50, 60}}}},
        {"16-bit grey",
         jxl_bytes(2, 1, 1, JXL_TYPE_UINT16, grey16.data(), grey16.size()),
         ColorType::L16,
         2,
         1,
         {{1, 0, {60000}}}},
        {"float RGBA",
         jxl_bytes(1, 1, 4, JXL_TYPE_FLOAT, rgbaf.data(), rgbaf.size()),
         ColorType::Rgba32F,
         1,
         1,
         {{0, 0, {0.5, 0.25, 1.0, 0.75}}}},
        {"own orientation 6",
         jxl_bytes(2, 1, 3, JXL_TYPE_UINT8, rgb8.data(), rgb8.size(), 6),
         ColorType::Rgb8,
         1,
         2,
         {{0, 0, {10, 20, 30}}, {0, 1, {40, 50, 60}}}},
        {"own orientation 3",
         jxl_bytes(2, 2, 3, JXL_TYPE_UINT8, rgb8_col.data(), rgb8_col.size(), 3),
         ColorType::Rgb8,
         2,
         2,
         {{0, 0, {100, 110, 120}}, {1, 1, {10, 20, 30}}}},
    };
    for (const auto& c : cases) {
        const std::string p = (home.root() / "a.jxl").string();
        // Every case writes over the same a.jxl, so each must be decoded before the next is
        // written.
        write_file(p, c.data);
        auto r = decode_for_display(p);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
        EXPECT_EQ((*r)->type(), c.type) << c.name;
        EXPECT_EQ((*r)->width(), c.w) << c.name;
        EXPECT_EQ((*r)->height(), c.h) << c.name;
        // The tiny tolerance only allows for float rounding; integer samples still have to match
        // exactly.
        EXPECT_TRUE(pixels_near(*r, c.pixels, 1e-6)) << c.name;
        auto header = decoder_header(*open_image_with_format(p));  // upright, as decoded
        ASSERT_TRUE(header.has_value()) << header.error();
        EXPECT_EQ(std::make_pair(header->width, header->height), std::make_pair(c.w, c.h))
            << c.name;
        EXPECT_EQ(header->color_type, c.type) << c.name;
    }
    // Five bytes are too few for an image header, so the failure comes from the header stage and
    // its text can be compared in full.
    const std::string cut = (home.root() / "cut.jxl").string();
    write_file(cut, cases[0].data.substr(0, 5));
    auto r = decode_for_display(cut);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "JXL 解码失败: reader ended before parsing image header");
    r = decode_for_display((home.root() / "missing.jxl").string());
    ASSERT_FALSE(r.has_value());
    // rfind with position 0 tests for a prefix. The rest of the message comes from the failed
    // open, so only the start is fixed.
    EXPECT_EQ(r.error().rfind("打开图片失败: ", 0), 0u) << r.error();
}

// Single quotes around the attributes keep the C++ strings free of escapes; `size_attrs` carries
// width and height or a viewBox, the inputs of the canvas rule.
std::string svg(const std::string& size_attrs, const std::string& body = "") {
    return "<svg xmlns='http://www.w3.org/2000/svg' " + size_attrs + ">" + body + "</svg>";
}

std::string gzip(const std::string& in) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // wrapper, as an .svgz file needs.
    deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The 256 spare bytes cover the header, the trailer and input that doesn't shrink, so one
    // deflate call with Z_FINISH can complete. The string is then cut to total_out.
    std::string out(in.size() + 256, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Checks how the canvas size follows from the SVG's own size, plus compressed input, alpha
// handling and the error texts for unreadable and unparsable files.
TEST(DecodeForDisplay, SvgCanvasRule) {
    TempHome home;
    // The blue bar begins at 4090 and runs past 4096, so a cut canvas ends in blue at 4095. The
    // red square tells cutting from shrinking: scaled by 4096 / 10000 it would be about 4 pixels
    // wide, and (5, 5) would no longer be red.
    const std::string rect =
        "<rect x='0' y='0' width='10' height='10' fill='#ff0000'/>"
        "<rect x='4090' y='0' width='6000' height='300' fill='#0000ff'/>";
    // A width of 0.4 rounds to nothing and is replaced by 800 while the height of 50 is kept. 10.5
    // becomes 11, where rounding halves to even would give 10, and 3.49 becomes 3. In the last
    // case #804020 at half opacity must read 128, 64, 32 with alpha 128; premultiplied samples
    // would show about 64, 32, 16.
    struct Case {
        std::string name, file, data;
        std::uint32_t w, h;
        std::vector<Px> pixels;
    } cases[] = {
        {"plain",
         "a.svg",
         svg("width='20' height='12'", rect),
         20,
         12,
         {{5, 5, {255, 0, 0, 255}}, {15, 5, {0, 0, 0, 0}}}},
        {"wide drawing is cut at 4096",
         "w.svg",
         svg("width='10000' height='300'", rect),
         4096,
         300,
         {{5, 5, {255, 0, 0, 255}}, {4095, 100, {0, 0, 255, 255}}}},
        {"width below one half gives 800", "t.svg", svg("width='0.4' height='50'"), 800, 50, {}},
        {"halves round away from zero", "h.svg", svg("width='10.5' height='3.49'"), 11, 3, {}},
        {"viewBox only", "v.svg", svg("viewBox='0 0 30 40'"), 30, 40, {}},
        {"gzip-compressed",
         "drawing.svgz",
         gzip(svg("width='20' height='12'", rect)),
         20,
         12,
         {{5, 5, {255, 0, 0, 255}}}},
        {"semi-transparent colour unpremultiplied",
         "s.svg",
         svg("width='2' height='2'",
             "<rect width='2' height='2' fill='#804020' fill-opacity='0.5'/>"),
         2,
         2,
         {{0, 0, {128, 64, 32, 128}}}},
    };
    for (const auto& c : cases) {
        const std::string p = (home.root() / c.file).string();
        write_file(p, c.data);
        auto r = decode_for_display(p);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
        EXPECT_EQ((*r)->type(), ColorType::Rgba8);
        EXPECT_EQ((*r)->width(), c.w) << c.name;
        EXPECT_EQ((*r)->height(), c.h) << c.name;
        // Two steps of tolerance absorb the rounding of alpha and of turning premultiplied 8-bit
        // colours back.
        EXPECT_TRUE(pixels_near(*r, c.pixels, 2)) << c.name;
    }
    // The first file starts with a UTF-16 byte order mark, and FF can't occur in UTF-8. The second
    // has a gzip signature followed by rubbish. The third is cut at 20 bytes, after the 10-byte
    // gzip header and inside the compressed data. The fourth reads well but doesn't parse, which
    // is why its prefix differs.
    struct Bad {
        std::string file, data, prefix;
    } bad[] = {
        {"u16.svg", std::string("\xFF\xFE<\0s\0v\0g\0", 10),
         "读取SVG失败: stream did not contain valid UTF-8"},
        {"broken.svgz", std::string("\x1F\x8B\x08\x00garbage", 12), "读取SVG失败: "},
        {"cut.svgz", gzip(svg("width='2' height='2'")).substr(0, 20), "读取SVG失败: "},
        {"bad.svg", "<svg><unclosed", "解析SVG失败: "},
        {"missing.svg", "", "读取SVG失败: "},
    };
    for (const auto& b : bad) {
        const std::string p = (home.root() / b.file).string();
        // This one name is never written, so it tests a missing file rather than an empty one.
        if (b.file != "missing.svg") write_file(p, b.data);
        auto r = decode_for_display(p);
        ASSERT_FALSE(r.has_value()) << b.file;
        EXPECT_EQ(r.error().rfind(b.prefix, 0), 0u) << b.file << ": " << r.error();
    }
}

// A 3 × 2 grey BMP with pixels 10, 20, ..., 60 row by row (stored bottom-up), with `trailer`
// after the pixels; the BMP reader ignores it and the EXIF reader finds nothing in a BMP.
std::string numbered_bmp(const std::string& trailer) {
    std::vector<std::uint32_t> pal;
    // Each palette entry repeats its index in three bytes, 20 becoming 0x141414, so a pixel's
    // index is also its grey value.
    for (std::uint32_t i = 0; i < 256; ++i) pal.push_back(i | i << 8 | i << 16);
    // The bottom row comes first in the file, so 40, 50, 60 is listed before 10, 20, 30.
    return bmp_file(info_header(3, 2, 8, 0, 40, {}, pal),
                    padded_rows({bytes({40, 50, 60}), bytes({10, 20, 30})}) + trailer);
}

// Takes just the first channel of each pixel, row by row. This also serves RGB pictures whose
// three channels are equal, such as those built from `rgb6` below.
std::vector<double> greys(const DecodedImage& img) {
    std::vector<double> out;
    for (std::uint32_t y = 0; y < img->height(); ++y)
        for (std::uint32_t x = 0; x < img->width(); ++x) out.push_back(pixel(img, x, y)[0]);
    return out;
}

// The EXIF block sits behind the pixels of a BMP, so it can only be found by scanning the file's
// bytes. Each of the eight orientations is checked as a whole picture, not just by its size.
TEST(ExifOrientation, ScanRoadTurnsThePicture) {
    TempHome home;
    // grids[o - 1] is the turned picture read row by row. For o = 6 the stored rows 10 20 30 and
    // 40 50 60 turn clockwise into 40 10, 50 20 and 60 30. Grids 5 to 8 have two columns and three
    // rows.
    const std::vector<std::vector<double>> grids = {
        {10, 20, 30, 40, 50, 60}, {30, 20, 10, 60, 50, 40}, {60, 50, 40, 30, 20, 10},
        {40, 50, 60, 10, 20, 30}, {10, 40, 20, 50, 30, 60}, {40, 10, 50, 20, 60, 30},
        {60, 30, 50, 20, 40, 10}, {30, 60, 20, 50, 10, 40}};
    for (int o = 1; o <= 8; ++o) {
        const std::string p = (home.root() / "scan.bmp").string();
        write_file(p, numbered_bmp(std::string("Exif\0\0", 6) +
                                   orientation_block(static_cast<std::uint16_t>(o), o % 2)));
        EXPECT_EQ(read_exif_orientation(p), o);
        auto r = decode_for_display(p);
        ASSERT_TRUE(r.has_value()) << r.error();
        // Orientations 5 to 8 exchange width and height. The grids are flat lists, so without the
        // width check a wrong shape could pass unnoticed.
        const bool swap = o >= 5;
        EXPECT_EQ((*r)->width(), swap ? 2u : 3u) << o;
        EXPECT_EQ(greys(*r), grids[o - 1]) << "orientation " << o;
    }
    // Only the first 64 KiB are scanned.
    const std::string far = (home.root() / "far.bmp").string();
    // 70000 zero bytes push the signature beyond 65536, so no orientation is found and the picture
    // keeps its stored width of 3.
    write_file(far, numbered_bmp(std::string(70000, '\0') + "Exif" + std::string(2, '\0') +
                                 orientation_block(6)));
    EXPECT_EQ(read_exif_orientation(far), std::nullopt);
    EXPECT_EQ((*decode_for_display(far))->width(), 3u);
    // A file that doesn't exist gives no orientation, the same answer as a file without one.
    EXPECT_EQ(read_exif_orientation((home.root() / "none.bmp").string()), std::nullopt);
}

// Here the orientation comes from the place each container has for it. The value read and its
// effect on the picture are tested separately, since a number outside 1 to 8 is reported as found
// yet turns nothing.
TEST(ExifOrientation, ReaderRoadForEachContainer) {
    TempHome home;
    // Six pixels numbered 1 to 6 with equal channels, in two rows of three, so a turned picture
    // can be written down as a list of greys.
    const std::vector<std::uint8_t> rgb6 =
        u8({1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6});
    // The long-value case stores tag 274, Orientation in TIFF's numbering, as a 32-bit number
    // instead of the usual 16-bit one, and it must still be read as 8.
    struct Case {
        std::string name, file, data;
        std::optional<std::uint16_t> value;
    } cases[] = {
        {"PNG eXIf", "a.png",
         png_bytes({3, 2, 8, SPNG_COLOR_TYPE_TRUECOLOR, rgb6, {}, {}, orientation_block(6)}), 6},
        {"WebP EXIF chunk", "a.webp",
         webp_with_exif(webp_lossless(3, 2, rgb6, false), orientation_block(3)), 3},
        {"value 9 answered unchanged", "nine.jpg",
         with_app1(jpeg_bytes(16, 16, quadrant), orientation_block(9)), 9},
        {"value 0 answered unchanged", "zero.jpg",
         with_app1(jpeg_bytes(16, 16, quadrant), orientation_block(0)), 0},
        {"long value", "long.jpg",
         with_app1(jpeg_bytes(16, 16, quadrant), tiff_block({long_tag(274, {8})})), 8},
        {"no EXIF", "plain.jpg", jpeg_bytes(16, 16, quadrant), std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string p = (home.root() / c.file).string();
        write_file(p, c.data);
        EXPECT_EQ(read_exif_orientation(p), c.value) << c.name;
    }
    // A TIFF's own Orientation tag is its EXIF orientation.
    const std::string tif = (home.root() / "o.tif").string();
    // The last value is the orientation. Turning rows 1 2 3 and 4 5 6 counter-clockwise for 8
    // gives 3 6, 2 5, 1 4, hence the width of 2, the 3 at (0, 0) and the 4 at (1, 2).
    write_tiff(tif, {3, 2, 3, 8, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, rgb6, {}, 0, 8});
    EXPECT_EQ(read_exif_orientation(tif), 8);
    auto r = decode_for_display(tif);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)->width(), 2u);
    EXPECT_TRUE(pixels_near(*r, {{0, 0, {3, 3, 3}}, {1, 2, {4, 4, 4}}}, 0));
    // Out-of-range values leave the picture as decoded.
    auto nine = decode_for_display((home.root() / "nine.jpg").string());
    ASSERT_TRUE(nine.has_value());
    EXPECT_TRUE(pixels_near(*nine, {{0, 0, {255, 0, 0}}, {15, 0, {0, 255, 0}}}, 12));
    auto png = decode_for_display((home.root() / "a.png").string());
    ASSERT_TRUE(png.has_value());
    // Orientation 6 turns the picture clockwise: 4 1, then 5 2, then 6 3.
    EXPECT_EQ(greys(*png), (std::vector<double>{4, 1, 5, 2, 6, 3}));
}

// Each orientation is identified by the shape and the corner where red lands: the four upright
// shapes have red in four different corners, and so do the four turned ones.
TEST(ExifOrientation, JpegEveryOrientationThroughTheReader) {
    TempHome home;
    // Where the red quadrant (top-left as stored) ends up, and which corner holds white.
    struct Case {
        // Coordinates are corners of the finished picture, so they reach x = 31, y = 15 for
        // orientations 1 to 4 and x = 15, y = 31 for 5 to 8. With 6, the stored top-left corner
        // moves to the top right, (15, 0), and white to (0, 31).
        int o;
        std::uint32_t red_x, red_y, white_x, white_y;
    } cases[] = {{1, 0, 0, 31, 15}, {2, 31, 0, 0, 15}, {3, 31, 15, 0, 0}, {4, 0, 15, 31, 0},
                 {5, 0, 0, 15, 31}, {6, 15, 0, 0, 31}, {7, 15, 31, 0, 0}, {8, 0, 31, 15, 0}};
    // Red fills the stored top-left 16 × 8 and white the bottom-right, with black elsewhere. The
    // borders fall on 8 × 8 block edges, so the corners are not blurred by a neighbouring colour.
    const std::string base = jpeg_bytes(32, 16, [](int x, int y) {
        return x < 16 && y < 8     ? Rgb{255, 0, 0}
               : x >= 16 && y >= 8 ? Rgb{255, 255, 255}
                                   : Rgb{0, 0, 0};
    });
    for (const auto& c : cases) {
        const std::string p = (home.root() / "o.jpg").string();
        write_file(p, with_app1(base, orientation_block(static_cast<std::uint16_t>(c.o), c.o > 4)));
        auto r = decode_for_display(p);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ((*r)->width(), c.o >= 5 ? 16u : 32u) << c.o;
        // The tolerance of 16 allows for JPEG loss; red, white and black are much further apart
        // than that.
        EXPECT_TRUE(pixels_near(
            *r, {{c.red_x, c.red_y, {255, 0, 0}}, {c.white_x, c.white_y, {255, 255, 255}}}, 16))
            << "orientation " << c.o;
    }
}

// A target size lets the decoder produce a smaller picture directly. The reduced size must still
// be large enough, and the orientation has to be applied after it, so width and height appear
// exchanged.
TEST(DecodeForDisplay, JpegDctScalingKeepsTheTargetSize) {
    TempHome home;
    const std::string p = (home.root() / "big.jpg").string();
    // The ramp is only filler, as this test looks at sizes alone. Stored at 800 × 600 with
    // orientation 6, the picture is 600 × 800 when shown.
    write_file(p, with_app1(jpeg_bytes(800, 600,
                                       [](int x, int) {
                                           return Rgb{static_cast<std::uint8_t>(x % 256), 0, 0};
                                       }),
                            orientation_block(6)));
    // A target of 0 asks for full size. 200 gives a quarter, 200 × 150 before turning. 250 gives
    // three eighths, 300 × 225, since a quarter would be too small. 400 is met exactly by one
    // half, while 401 is one pixel more than that and gives full size. 100 gives one eighth. In
    // these cases the longer side never falls below the target.
    struct Case {
        std::uint32_t target, w, h;
    } cases[] = {{0, 600, 800},   {200, 150, 200}, {250, 225, 300},
                 {400, 300, 400}, {401, 600, 800}, {100, 75, 100}};
    for (const auto& c : cases) {
        auto r = decode_for_display(p, c.target);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ((*r)->width(), c.w) << "target " << c.target;
        EXPECT_EQ((*r)->height(), c.h) << "target " << c.target;
    }
}

// Every failure must carry the common prefix plus some detail. Where the detail is fixed the table
// names a part of it.
TEST(DecodeForDisplay, BadInputGivesTheReaderText) {
    TempHome home;
    const std::string png = png_bytes({1, 1, 8, SPNG_COLOR_TYPE_TRUECOLOR, u8({1, 2, 3})});
    std::string huge_png = png;
    // In a PNG the IHDR width occupies bytes 16 to 19 and the height 20 to 23, high byte first, so
    // 00 00 80 00 is 32768.
    huge_png[16] = 0x00, huge_png[17] = 0x00, huge_png[18] = 0x80,
    huge_png[19] = 0x00;  // width 32768
    huge_png[20] = 0x00, huge_png[21] = 0x00, huge_png[22] = 0x80, huge_png[23] = 0x00;
    // The checksum covers the chunk type and its 13 data bytes, 17 from offset 12, and is stored
    // at 29 to 32. It is recomputed so that the claimed size is what gets the file refused, not a
    // checksum error.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(huge_png.data() + 12), 17);
    for (int i = 0; i < 4; ++i) huge_png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    std::string huge_jpeg = jpeg_bytes(8, 8, quadrant);
    // Looks for the baseline frame header FF C0. After the marker come two length bytes and the
    // precision, so height is at i + 5 and width at i + 7; FF 00 in each means 65280. The loop
    // bound keeps these writes inside the string.
    for (std::size_t i = 0; i + 9 < huge_jpeg.size(); ++i)
        if (static_cast<unsigned char>(huge_jpeg[i]) == 0xFF &&
            static_cast<unsigned char>(huge_jpeg[i + 1]) == 0xC0) {
            huge_jpeg[i + 5] = '\xFF', huge_jpeg[i + 6] = '\x00', huge_jpeg[i + 7] = '\xFF',
                          huge_jpeg[i + 8] = '\x00';
            break;
        }
    // An empty `contains` matches any text. Dropping 20 bytes from the PNG removes the 12-byte
    // IEND chunk and the last 8 bytes of the image data chunk. The TIFF is just a header whose
    // directory offset, 8, points at the end of the file.
    struct Case {
        std::string name, file, data, contains;
    } cases[] = {
        {"truncated JPEG header", "t.jpg", jpeg_bytes(8, 8, quadrant).substr(0, 30), ""},
        {"truncated PNG", "t.png", png.substr(0, png.size() - 20), ""},
        {"truncated WebP", "t.webp",
         webp_lossless(2, 1, u8({1, 2, 3, 4, 5, 6}), false).substr(0, 20), ""},
        {"truncated GIF", "t.gif",
         gif_bytes(2, 1, 0, 0, 2, 1, u8({1, 0}), {{0, 0, 0}, {1, 1, 1}}).substr(0, 30), ""},
        {"truncated BMP", "t.bmp", numbered_bmp("").substr(0, 1060), "文件数据不完整"},
        {"truncated ICO", "t.ico", bytes({0, 0, 1, 0, 1, 0, 16, 16}), "文件数据不完整"},
        {"TIFF header only", "t.tif", std::string("II*\0\x08\0\0\0", 8), ""},
        {"PNG claiming 32768 × 32768", "huge.png", huge_png, "图片过大"},
        {"JPEG claiming 65280 × 65280", "huge.jpg", huge_jpeg, "图片过大"},
        {"BMP claiming 30000 × 30000", "huge.bmp", bmp_file(info_header(30000, 30000, 24, 0), "x"),
         "图片过大"},
        {"empty file", "e.png", "", ""},
        {"PNG data under .bmp", "photo.bmp", png, "不是 BMP 文件"},
        {"unknown extension, no signature", "a.xyz", "plain text", "无法识别的图片格式: .xyz"},
        {"no extension, no signature", "noext", "plain text", "没有扩展名"},
        {"missing file", "missing.png", "", "No such file"},
    };
    for (const auto& c : cases) {
        const std::string p = (home.root() / c.file).string();
        // The empty file is really written with no bytes; only missing.png is left out, to give
        // the error of the operating system.
        if (c.file != "missing.png") write_file(p, c.data);
        auto r = decode_for_display(p);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().rfind("打开图片失败: ", 0), 0u) << c.name << ": " << r.error();
        // Requires text after the prefix, which matters for the rows whose `contains` is empty.
        EXPECT_GT(r.error().size(), std::string("打开图片失败: ").size()) << c.name;
        EXPECT_NE(r.error().find(c.contains), std::string::npos) << c.name << ": " << r.error();
    }
}

// Contrasts three ways of choosing a format for the same files: display looks at the content only
// for JPEG and PNG names, the plain reader goes by extension, and detection looks at the content
// of all names.
TEST(DecodeForDisplay, OnlyJpegAndPngNamesAreSniffed) {
    TempHome home;
    const std::string png = png_bytes({1, 1, 8, SPNG_COLOR_TYPE_TRUECOLOR, u8({1, 2, 3})});
    const std::string jpg = jpeg_bytes(8, 8, quadrant);
    // The upper-case extension also checks that names are compared without regard to case.
    write_file(home.root() / "photo.JPG", png);
    write_file(home.root() / "real.png", jpg);
    write_file(home.root() / "photo.bmp", png);
    auto r = decode_for_display((home.root() / "photo.JPG").string());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)->type(), ColorType::Rgb8);
    EXPECT_TRUE(pixels_near(*r, {{0, 0, {1, 2, 3}}}, 0));
    EXPECT_TRUE(decode_for_display((home.root() / "real.png").string()).has_value());
    EXPECT_EQ(open_image_with_format((home.root() / "photo.JPG").string())->format(),
              ImageFormat::Png);
    EXPECT_FALSE(decode_for_display((home.root() / "photo.bmp").string()).has_value());
    // The plain reader trusts the extension.
    EXPECT_FALSE(decode_image_file((home.root() / "photo.JPG").string()).has_value());

    // Format detection for the information panel looks at every file's content.
    write_file(home.root() / "data.xyz", png);
    write_file(home.root() / "junk.xyz", "junk");
    write_file(home.root() / "junk.gif", "junk");
    // Content wins where it is recognised, even for an unknown extension. Otherwise the extension
    // decides, so junk.gif is answered as GIF, and junk.xyz, with neither, gives no result.
    struct Case {
        std::string file;
        std::optional<ImageFormat> want;
    } cases[] = {{"photo.bmp", ImageFormat::Png}, {"data.xyz", ImageFormat::Png},
                 {"real.png", ImageFormat::Jpeg}, {"junk.gif", ImageFormat::Gif},
                 {"junk.xyz", std::nullopt},      {"missing.png", std::nullopt}};
    for (const auto& c : cases) {
        auto r = open_image_detect_format((home.root() / c.file).string());
        ASSERT_EQ(r.has_value(), c.want.has_value()) << c.file;
        // An absent result was expected whenever it gets here empty, as the assertion above
        // compared both sides.
        if (r) {
            EXPECT_EQ(r->format(), *c.want) << c.file;
        }
    }
    // The detected format must also be the one used for reading: this header comes from PNG data
    // under a .bmp name.
    auto header = decoder_header(*open_image_detect_format((home.root() / "photo.bmp").string()));
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->color_type, ColorType::Rgb8);
}

// The classes are independent questions about a name, and no file is opened. In this table
// `conversion` is set exactly where svg, ffmpeg or raw is.
TEST(ImageClasses, ByExtension) {
    struct Case {
        // An x.cr3 is raw but not external, so the two flags can't be derived from each other. A
        // leading dot, as in .svg, starts a name rather than an extension, and a dot in a folder
        // name doesn't count. The bytes E2 84 AA are the Kelvin sign, whose Unicode lower case is
        // k, so the last name counts as kdc. Its literal is split because d and c would otherwise
        // be read as part of the hex escape.
        std::string path;
        bool svg, ffmpeg, raw, external, jpeg_png, conversion;
    } cases[] = {
        {"/a/b.svg", 1, 0, 0, 0, 0, 1},
        {"/a/B.SVGZ", 1, 0, 0, 0, 0, 1},
        {"IMAGE.HEIC", 0, 1, 0, 1, 0, 1},
        {"x.avif", 0, 1, 0, 1, 0, 1},
        {"x.psd", 0, 1, 0, 1, 0, 1},
        {"x.heif", 0, 1, 0, 1, 0, 1},
        {"x.NEF", 0, 0, 1, 1, 0, 1},
        {"x.cr3", 0, 0, 1, 0, 0, 1},
        {"x.3fr", 0, 0, 1, 1, 0, 1},
        {"x.jpg", 0, 0, 0, 0, 1, 0},
        {"x.JPEG", 0, 0, 0, 0, 1, 0},
        {"x.png", 0, 0, 0, 0, 1, 0},
        {"x.jxl", 0, 0, 0, 0, 0, 0},
        {"x.tif", 0, 0, 0, 0, 0, 0},
        {".svg", 0, 0, 0, 0, 0, 0},
        {"dir.svg/file", 0, 0, 0, 0, 0, 0},
        {"x.\xFF", 0, 0, 0, 0, 0, 0},
        {"x.", 0, 0, 0, 0, 0, 0},
        {"x.ps\xE2\x84\xAA", 0, 0, 0, 0, 0, 0},
        {"x.\xE2\x84\xAA"
         "dc",
         0, 0, 1, 0, 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_svg_ext(c.path), c.svg) << c.path;
        EXPECT_EQ(is_ffmpeg_format(c.path), c.ffmpeg) << c.path;
        // Takes a bare lower-case extension, while the other checks take the whole path and lower
        // it themselves.
        EXPECT_EQ(is_raw_extension(lower_extension(c.path)), c.raw) << c.path;
        EXPECT_EQ(needs_external_decoder_ext(c.path), c.external) << c.path;
        EXPECT_EQ(is_jpeg_or_png_ext(c.path), c.jpeg_png) << c.path;
        EXPECT_EQ(needs_conversion(c.path), c.conversion) << c.path;
    }
}

std::string g_last_raw, g_last_ffmpeg;
Result<DecodedImage> fake_raw(const std::string& path) {
    g_last_raw = path;
    // Always fails, with a text that occurs nowhere else, so its appearance proves that the RAW
    // road was taken and that its error is passed on unchanged.
    return fail("RAW 组件答复");
}
Result<DecodedImage> fake_ffmpeg(const std::string& path) {
    g_last_ffmpeg = path;
    return DecodedImage(*ImageBuffer::create(ColorType::Rgb8, 7, 5));
}

TEST(DecodeForDisplay, ExternalFormatsGoToTheirComponents) {
    // Without stand-ins the components' own decoders answer.
    set_external_decoders({});
    auto r = decode_for_display("/x/a.NEF");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "无法读取文件信息: No such file or directory");
    EXPECT_EQ(decode_for_display("/x/b.heic").error(),
              "无法读取文件信息: No such file or directory");

    set_external_decoders({fake_raw, fake_ffmpeg});
    // .NEF belongs to both the raw and the external class, so the order of the checks decides; the
    // RAW answer must win.
    EXPECT_EQ(decode_for_display("/x/a.NEF").error(),
              "RAW 组件答复");  // RAW first, though nef needs a component
    EXPECT_EQ(g_last_raw, "/x/a.NEF");
    EXPECT_EQ(decode_for_display("/x/a.cr3").error(), "RAW 组件答复");
    auto heic = decode_for_display("/x/IMAGE.HEIC");
    ASSERT_TRUE(heic.has_value());
    EXPECT_EQ((*heic)->width(), 7u);
    EXPECT_EQ(g_last_ffmpeg, "/x/IMAGE.HEIC");
    g_last_ffmpeg.clear();
    EXPECT_FALSE(decode_for_display("/x/missing.png").has_value());
    EXPECT_TRUE(g_last_ffmpeg.empty());
    set_external_decoders({});
    EXPECT_EQ(raw_result_error_text("bad"), "RAW 解码结果解析失败: bad");
}

// The cache holds a single picture, found only if path, time and size all agree. The handles are
// shared pointers, so equality here means the very same buffer and not an equal copy.
TEST(DecodedImageCache, OneEntryMatchedByPathTimeAndSize) {
    DecodedImage a = *ImageBuffer::create(ColorType::L8, 1, 1);
    DecodedImage b = *ImageBuffer::create(ColorType::L8, 2, 2);
    decoded_cache_store("/p/a.heic", 100, 10, a);
    EXPECT_EQ(decoded_cache_lookup("/p/a.heic", 100, 10), a);
    EXPECT_EQ(decoded_cache_lookup("/p//a.heic", 100, 10), a);  // compared as paths
    // The next three lookups each change one part of the key, so each part is shown to count by
    // itself.
    EXPECT_EQ(decoded_cache_lookup("/p/a.heic", 101, 10), std::nullopt);
    EXPECT_EQ(decoded_cache_lookup("/p/a.heic", 100, 11), std::nullopt);
    EXPECT_EQ(decoded_cache_lookup("/p/b.heic", 100, 10), std::nullopt);
    // A weak pointer watches the buffer without keeping it alive. After the reset the cache is its
    // last owner, so expiry after the next store proves that the old entry was dropped.
    std::weak_ptr<const ImageBuffer> gone = a;
    a.reset();
    decoded_cache_store("/p/b.heic", 5, 6, b);
    EXPECT_TRUE(gone.expired()) << "replacing the entry lets go of the old picture";
    // The old key has to miss as well, even though the path, time and size are the ones it was
    // stored with.
    EXPECT_EQ(decoded_cache_lookup("/p/a.heic", 100, 10), std::nullopt);
    EXPECT_EQ(decoded_cache_lookup("/p/b.heic", 5, 6), b);
}

}  // namespace
}  // namespace vistelo

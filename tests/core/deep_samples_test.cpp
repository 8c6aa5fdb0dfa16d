// 16-bit samples on every road: files of libpng and libtiff decode to their values, the PNGs we
// write read back through libpng with the same values, and the roads to 8 bits keep the high
// byte. Only an outside reader and writer can tell; a swap done twice cancels in a round trip.
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <cstring>
#include <filesystem>

#include "core/src/encode_image.h"
#include "core/src/format_converter/display.h"
#include "core/src/image_loader.h"
#include "core/src/thumbs.h"
#include "tests/core/deep_fixtures.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using testing::TempHome;

// The bytes are copied in the machine's own order, so the results compare as numbers whatever
// order the file used. memcpy also avoids reading the byte buffer through a 16-bit pointer.
std::vector<std::uint16_t> samples_of(const DecodedImage& img) {
    std::vector<std::uint16_t> out(img->size_bytes() / 2);
    std::memcpy(out.data(), img->data(), out.size() * 2);
    return out;
}

// `n` samples taken round from kDeepSamples.
std::vector<std::uint16_t> deep_samples(std::size_t n) {
    std::vector<std::uint16_t> out;
    // The index wraps after six samples, so the 18 samples of a 3 x 2 RGB picture run through the
    // table three times.
    for (std::size_t i = 0; i < n; ++i) out.push_back(kDeepSamples[i % std::size(kDeepSamples)]);
    return out;
}

TEST(DeepSamples, FilesOfTheReferenceLibrariesDecodeToTheirValues) {
    TempHome home;
    enum Writer { Png, TiffLittle, TiffBig };
    struct Case {
        std::string file;
        Writer writer;
        DeepPng spec;  // a TIFF takes its size, channels and samples
        ColorType type;
        std::vector<std::uint16_t> want;
    } cases[] = {
        {"grey.png",
         Png,
         {2, 1, PNG_COLOR_TYPE_GRAY, 16, {0x1234, 0xABCD}},
         ColorType::L16,
         {0x1234, 0xABCD}},
        {"grey_alpha.png",
         Png,
         {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {0x1234, 0xABCD}},
         ColorType::La16,
         {0x1234, 0xABCD}},
        {"rgb.png",
         Png,
         {2, 1, PNG_COLOR_TYPE_RGB, 16, deep_samples(6)},
         ColorType::Rgb16,
         deep_samples(6)},
        {"rgba.png",
         Png,
         {1, 1, PNG_COLOR_TYPE_RGBA, 16, {0x1234, 0xABCD, 0x2000, 0x00FF}},
         ColorType::Rgba16,
         {0x1234, 0xABCD, 0x2000, 0x00FF}},
        // The transparent colour is compared with the samples as numbers.
        {"grey_key.png",
         Png,
         {2, 1, PNG_COLOR_TYPE_GRAY, 16, {0x1234, 0xABCD}, {0x1234}},
         ColorType::La16,
         {0x1234, 0x0000, 0xABCD, 0xFFFF}},
        {"rgb_key.png",
         Png,
         {2, 1, PNG_COLOR_TYPE_RGB, 16, deep_samples(6), {0x00FF, 0xFE01, 0x0102}},
         ColorType::Rgba16,
         {0x1234, 0xABCD, 0x2000, 0xFFFF, 0x00FF, 0xFE01, 0x0102, 0x0000}},
        {"rgb_le.tif",
         TiffLittle,
         {2, 1, PNG_COLOR_TYPE_RGB, 16, deep_samples(6)},
         ColorType::Rgb16,
         deep_samples(6)},
        {"rgb_be.tif",
         TiffBig,
         {2, 1, PNG_COLOR_TYPE_RGB, 16, deep_samples(6)},
         ColorType::Rgb16,
         deep_samples(6)},
        {"grey_be.tif",
         TiffBig,
         {2, 1, PNG_COLOR_TYPE_GRAY, 16, {0x1234, 0xABCD}},
         ColorType::L16,
         {0x1234, 0xABCD}},
    };
    // A transparent colour turns into an alpha channel: in grey_key.png 0x1234 equals the key and
    // gets alpha 0, while 0xABCD gets 0xFFFF. In rgb_key.png all three samples of the second pixel
    // match, so that pixel is the clear one.
    for (const auto& c : cases) {
        const std::string path = (home.root() / c.file).string();
        if (c.writer == Png) {
            write_png16(path, c.spec);
        } else {
            const bool big = c.writer == TiffBig;
            write_tiff16(path, c.spec.w, c.spec.h,
                         static_cast<std::uint16_t>(png_channels(c.spec.colour_type)),
                         c.spec.samples, big);
            // The fixture holds what it says: the first samples stored in the file's order.
            const std::string bytes = testing::read_file(path);
            // The three TIFF rows start with 0x1234 and 0xABCD. Stored big-endian they read 12 34
            // AB CD, little-endian 34 12 CD AB. The search needs no offset, and none of the four
            // bytes is zero, so the literal is not cut short.
            EXPECT_NE(bytes.find(big ? "\x12\x34\xAB\xCD" : "\x34\x12\xCD\xAB"), std::string::npos)
                << c.file;
        }
        auto img = decode_for_display(path);
        ASSERT_TRUE(img) << c.file << ": " << img.error();
        EXPECT_EQ((*img)->type(), c.type) << c.file;
        EXPECT_EQ(samples_of(*img), c.want) << c.file;
    }
}

TEST(DeepSamples, OurPngFilesReadBackThroughLibpng) {
    TempHome home;
    struct Case {
        ColorType type;
        int colour_type;
    } cases[] = {{ColorType::L16, PNG_COLOR_TYPE_GRAY},
                 {ColorType::La16, PNG_COLOR_TYPE_GRAY_ALPHA},
                 {ColorType::Rgb16, PNG_COLOR_TYPE_RGB},
                 {ColorType::Rgba16, PNG_COLOR_TYPE_RGBA}};
    for (const auto& c : cases) {
        auto img = *ImageBuffer::create(c.type, 3, 2);
        // Half the byte size is the sample count: 3 x 2 pixels give 6 samples for L16 and 24 for
        // Rgba16.
        const auto want = deep_samples(img->size_bytes() / 2);
        std::memcpy(img->data(), want.data(), img->size_bytes());
        const std::string path = (home.root() / "out.png").string();
        // The quality of 90 must not matter here, as the samples are compared for exact equality
        // below.
        ASSERT_TRUE(encode_image(img, path, 90)) << int(c.type);
        const DeepPng back = read_png(path);
        EXPECT_EQ(back.colour_type, c.colour_type);
        EXPECT_EQ(back.bit_depth, 16);
        EXPECT_EQ(back.w, 3u);
        EXPECT_EQ(back.samples, want) << int(c.type);
    }
}

TEST(DeepSamples, ATiffShownThroughItsViewPngKeepsItsSamples) {
    TempHome home;
    const std::string tif = (home.root() / "deep.tif").string();
    // The 18 samples are 3 x 2 pixels of three channels. Big-endian order differs from that of
    // common machines, so a missing swap on the way would show.
    write_tiff16(tif, 3, 2, 3, deep_samples(18), true);
    auto view = convert_to_view_png(tif);
    ASSERT_TRUE(view) << view.error();
    // convert_to_view_png answers with the source path when a format needs no conversion, which
    // here would hand a TIFF to the PNG reader below.
    ASSERT_NE(*view, tif);
    const DeepPng back = read_png(*view);
    EXPECT_EQ(back.bit_depth, 16);
    EXPECT_EQ(back.samples, deep_samples(18));
}

struct Rgb8 {
    int r, g, b;
};
// What 0x1234, 0xABCD and 0x2000 become in 8 bits; swapped they would be 52, 205 and 0.
constexpr Rgb8 kHigh{18, 171, 32};

// Decodes a JPEG held in memory and returns its middle pixel. The header is read first because the
// buffer is sized from it. A pitch of 0 means rows packed without padding, which the index relies
// on: for 16 x 16 the middle pixel starts at (8 * 16 + 8) * 3 = 408.
Rgb8 jpeg_centre(const std::vector<std::uint8_t>& jpeg) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &space);
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
    tjDecompress2(tj, jpeg.data(), jpeg.size(), px.data(), w, 0, h, TJPF_RGB, 0);
    tjDestroy(tj);
    const std::uint8_t* p = &px[(static_cast<std::size_t>(h / 2) * w + w / 2) * 3];
    return {p[0], p[1], p[2]};
}

std::vector<std::uint8_t> bytes_of(const std::string& path) {
    const std::string s = testing::read_file(path);
    return {s.begin(), s.end()};
}

TEST(DeepSamples, RoadsToEightBitsKeepTheHighByte) {
    TempHome home;
    const std::string png = (home.root() / "flat.png").string();
    // One colour over the whole picture, so that neither scaling, JPEG blocks nor shared chroma
    // can mix different neighbours, and any pixel may speak for the rest.
    DeepPng flat{16, 16, PNG_COLOR_TYPE_RGB, 16};
    for (int i = 0; i < 16 * 16; ++i)
        flat.samples.insert(flat.samples.end(), {0x1234, 0xABCD, 0x2000});
    write_png16(png, flat);
    const std::string tif = (home.root() / "flat.tif").string();
    write_tiff16(tif, 16, 16, 3, flat.samples, true);

    // Swapped bytes would miss by 34, 34 and 32, far beyond the widest tolerance used, 3. That
    // room is for the rounding of lossy JPEG.
    auto expect_near = [](Rgb8 got, int tolerance, const std::string& road) {
        EXPECT_NEAR(got.r, kHigh.r, tolerance) << road;
        EXPECT_NEAR(got.g, kHigh.g, tolerance) << road;
        EXPECT_NEAR(got.b, kHigh.b, tolerance) << road;
    };
    for (const std::string& src : {png, tif}) {
        auto img = decode_for_display(src);
        ASSERT_TRUE(img) << img.error();
        const std::string jpg = (home.root() / "out.jpg").string();
        ASSERT_TRUE(encode_image(*img, jpg, 95));
        expect_near(jpeg_centre(bytes_of(jpg)), 3, src + " as JPEG");

        const std::string webp = (home.root() / "out.webp").string();
        ASSERT_TRUE(encode_image(*img, webp, 95));
        const auto data = bytes_of(webp);
        int w = 0, h = 0;
        // The decoder allocates this buffer, and it has to go back through WebPFree once its first
        // pixel has been compared.
        std::uint8_t* px = WebPDecodeRGB(data.data(), data.size(), &w, &h);
        ASSERT_NE(px, nullptr);
        expect_near({px[0], px[1], px[2]}, 0, src + " as WebP");
        WebPFree(px);

        // The bound is below the source's 16 pixels, so this road has to shrink the picture too.
        // The result is the JPEG itself in memory.
        auto thumb = generate_thumbnail(src, 8, home.cache() / "thumbs");
        ASSERT_TRUE(thumb) << thumb.error();
        expect_near(jpeg_centre(*thumb), 3, src + " thumbnail");
    }
}

}  // namespace
}  // namespace vistelo

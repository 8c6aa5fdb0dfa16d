/*
 * Writes small generated pictures into a temporary directory through encode_image and judges the
 * files by reading them back. Formats that keep samples exactly are compared byte by byte with the
 * source, while JPEG is held to its signature, size, sample type and near colours. Refused
 * requests are judged by their error text and by what is left on disk. Each test has its own
 * TempHome, and within a test a path may be written more than once.
 */
#include "core/src/encode_image.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/src/image_loader.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

using testing::TempHome;

// A w × h picture whose sample bytes follow `value(i)` for byte i.
DecodedImage filled(ColorType t, std::uint32_t w, std::uint32_t h,
                    std::uint8_t (*value)(std::size_t)) {
    // The ramp runs over bytes, not samples, so a 16-bit sample gets two different halves. A codec
    // that swapped them on one side only would fail the byte comparison.
    auto img = *ImageBuffer::create(t, w, h);
    for (std::size_t i = 0; i < img->size_bytes(); ++i) img->data()[i] = value(i);
    return img;
}
// Bytes 0, 1 and 7 become 0, 37 and 259 % 251 = 8. As 251 is prime, 0 comes back only after 251
// bytes; a 5 x 3 RGBA picture has 60, so none of its alpha bytes is 0. That matters for the exact
// WebP case, since WebP encoders may discard the colour under fully transparent pixels.
std::uint8_t ramp(std::size_t i) { return static_cast<std::uint8_t>(i * 37 % 251); }

TEST(EncodeImage, FormatByExtensionAndLosslessRoundTrips) {
    TempHome home;
    struct Case {
        std::string file;
        ColorType type;
        std::string magic;
        bool exact;  // decodes back to the same samples
        ColorType decoded_type;
    } cases[] = {
        {"a.jpeg", ColorType::Rgb8, "\xFF\xD8\xFF", false, ColorType::Rgb8},
        {"rgba.jpg", ColorType::Rgba8, "\xFF\xD8\xFF", false, ColorType::Rgb8},  // alpha dropped
        {"grey.jpg", ColorType::L8, "\xFF\xD8\xFF", false, ColorType::Rgb8},     // spread over RGB
        {"deep.jpg", ColorType::Rgb16, "\xFF\xD8\xFF", false, ColorType::Rgb8},
        {"b.PNG", ColorType::Rgba8, "\x89PNG", true, ColorType::Rgba8},
        {"l.png", ColorType::L8, "\x89PNG", true, ColorType::L8},
        {"la.png", ColorType::La8, "\x89PNG", true, ColorType::La8},
        {"rgb.png", ColorType::Rgb8, "\x89PNG", true, ColorType::Rgb8},
        {"l16.png", ColorType::L16, "\x89PNG", true, ColorType::L16},
        {"la16.png", ColorType::La16, "\x89PNG", true, ColorType::La16},
        {"rgb16.png", ColorType::Rgb16, "\x89PNG", true, ColorType::Rgb16},
        {"rgba16.png", ColorType::Rgba16, "\x89PNG", true, ColorType::Rgba16},
        {"c.webp", ColorType::Rgba8, "RIFF", true, ColorType::Rgba8},
        {"d.webp", ColorType::Rgb8, "RIFF", true, ColorType::Rgb8},
    };
    for (const auto& c : cases) {
        const auto path = (home.root() / c.file).string();
        DecodedImage src = filled(c.type, 5, 3, ramp);
        ASSERT_TRUE(encode_image(src, path, 95).has_value()) << c.file;
        const std::string bytes = testing::read_file(path);
        EXPECT_EQ(bytes.compare(0, c.magic.size(), c.magic), 0) << c.file;
        auto back = decode_for_display(path);
        ASSERT_TRUE(back.has_value()) << c.file << ": " << back.error();
        EXPECT_EQ((*back)->type(), c.decoded_type) << c.file;
        EXPECT_EQ((*back)->width(), 5u);
        EXPECT_EQ((*back)->height(), 3u);
        if (c.exact) {
            EXPECT_EQ(std::memcmp((*back)->data(), src->data(), src->size_bytes()), 0) << c.file;
        }
    }
    // A WebP file opens with RIFF, a 4-byte size and WEBP, so the name of the first chunk starts
    // at byte 12. VP8L names the lossless bitstream.
    EXPECT_EQ(testing::read_file(home.root() / "c.webp").substr(12, 4), "VP8L") << "lossless WebP";
}

TEST(EncodeImage, JpegDropsAlphaAndKeepsColour) {
    TempHome home;
    auto img = *ImageBuffer::create(ColorType::Rgba8, 16, 16);
    // Sets the 16 x 16 = 256 pixels to red 200, green 50, blue 20 and alpha 0. Blending by that
    // alpha would lose the colour, so reading it back shows that alpha is simply ignored.
    for (std::size_t i = 0; i < 256; ++i) std::memcpy(img->data() + i * 4, "\xC8\x32\x14\x00", 4);
    const auto path = (home.root() / "x.jpg").string();
    ASSERT_TRUE(encode_image(img, path, 95).has_value());
    auto back = *decode_for_display(path);
    EXPECT_NEAR(back->data()[0], 200, 4);
    EXPECT_NEAR(back->data()[1], 50, 4);
    EXPECT_NEAR(back->data()[2], 20, 4);
    // Lower quality gives a smaller file of the same picture.
    auto noisy = filled(ColorType::Rgb8, 64, 64, ramp);
    ASSERT_TRUE(encode_image(noisy, path, 95).has_value());
    // Taken before the second encode, which replaces the file at the same path.
    const auto high = testing::read_file(path).size();
    ASSERT_TRUE(encode_image(noisy, path, 30).has_value());
    EXPECT_LT(testing::read_file(path).size(), high);
}

TEST(EncodeImage, RefusalsAndErrors) {
    TempHome home;
    const auto bmp = home.root() / "keep.bmp";
    testing::write_file(bmp, "old content");
    DecodedImage small = filled(ColorType::Rgb8, 2, 2, ramp);
    // JPEG stores a side in 16 bits, so 70000 cannot fit, and WebP stops at 16383, below 20000.
    // PNG has no floating-point samples. These three have a supported extension, so they get past
    // the format choice and fail in encoding.
    struct Case {
        std::string path;
        DecodedImage picture;
        std::string error;  // a prefix, or the whole text when it has no ": "
    } cases[] = {
        {bmp.string(), small, "输出格式需要是 JPEG、PNG 或 WebP"},
        {(home.root() / "a.gif").string(), small, "输出格式需要是 JPEG、PNG 或 WebP"},
        {(home.root() / "a.tif").string(), small, "输出格式需要是 JPEG、PNG 或 WebP"},
        {(home.root() / "a.xyz").string(), small, "无法识别的图片格式: .xyz"},
        {(home.root() / "wide.jpg").string(), filled(ColorType::L8, 70000, 10, ramp),
         "编码图片失败: "},
        {(home.root() / "float.png").string(), filled(ColorType::Rgb32F, 2, 2, ramp),
         "编码图片失败: "},
        {(home.root() / "wide.webp").string(), filled(ColorType::L8, 20000, 1, ramp),
         "编码图片失败: "},
        {(home.root() / "no/such/dir/a.png").string(), small, "No such file or directory"},
    };
    for (const auto& c : cases) {
        auto r = encode_image(c.picture, c.path, 95);
        ASSERT_FALSE(r.has_value()) << c.path;
        // A search backwards from position 0 can match only at the very start, so each case is
        // compared as a prefix.
        EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.path << ": " << r.error();
    }
    // The refusal has to come before the target is opened for writing, or the old content would be
    // gone.
    EXPECT_EQ(testing::read_file(bmp), "old content");
    EXPECT_FALSE(std::filesystem::exists(home.root() / "a.xyz"));
}

TEST(EncodeImage, DeepAndFloatSamplesBecomeEightBitForJpegAndWebp) {
    TempHome home;
    auto deep = *ImageBuffer::create(ColorType::Rgba16, 1, 1);
    // Both bytes of each sample are equal, so 0x8080 gives 128 whether it is divided by 257 or cut
    // to its high byte.
    const std::uint16_t d[4] = {0xFFFF, 0x8080, 0x0000, 0x4040};
    std::memcpy(deep->data(), d, 8);
    auto flt = *ImageBuffer::create(ColorType::Rgb32F, 1, 1);
    // Out-of-range values are clamped: 1.5 ends as 255 and -1 as 0. 0.5 * 255 = 127.5 has to round
    // up to 128.
    const float f[3] = {1.5f, 0.5f, -1.0f};
    std::memcpy(flt->data(), f, 12);
    const auto a = (home.root() / "deep.webp").string(), b = (home.root() / "float.webp").string();
    ASSERT_TRUE(encode_image(deep, a, 95).has_value());
    ASSERT_TRUE(encode_image(flt, b, 95).has_value());
    auto da = *decode_for_display(a);
    ASSERT_EQ(da->type(), ColorType::Rgba8);
    // Lossless WebP allows an exact comparison here. Widening to int makes a failure print
    // numbers.
    EXPECT_EQ(std::vector<int>(da->data(), da->data() + 4), (std::vector<int>{255, 128, 0, 64}));
    auto db = *decode_for_display(b);
    ASSERT_EQ(db->type(), ColorType::Rgb8);
    EXPECT_EQ(std::vector<int>(db->data(), db->data() + 3), (std::vector<int>{255, 128, 0}));
}

}  // namespace
}  // namespace vistelo

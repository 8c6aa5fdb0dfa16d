// The difference hash and the grouping of hashes.
#include <gtest/gtest.h>

#include <cstring>

#include "core/src/dedupe.h"
#include "tests/core/image_codec_fixtures.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;

DecodedImage grey_picture(std::uint32_t w, std::uint32_t h,
                          const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& v) {
    auto buffer = ImageBuffer::create(ColorType::L8, w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) (*buffer)->row(y)[x] = v(x, y);
    return *buffer;
}

TEST(Dhash, TableOfPictures) {
    struct Case {
        const char* what;
        DecodedImage picture;
        std::uint64_t hash;
    } cases[] = {
        {"uniform", grey_picture(64, 64, [](auto, auto) { return 90; }), 0},
        // Brightness falling to the right: every band is brighter than its right neighbour.
        {"falling, not resized", grey_picture(64, 64, [](auto x, auto) { return 255 - 4 * x; }),
         ~std::uint64_t{0}},
        {"rising", grey_picture(300, 200, [](auto x, auto) { return x * 255 / 299; }), 0},
        // Bands repeat for a picture narrower than 9 pixels and never come out empty.
        {"one pixel", grey_picture(1, 1, [](auto, auto) { return 7; }), 0},
        // Only the top half falls: bits of rows 0..3 are set.
        {"top half falling",
         grey_picture(90, 80, [](auto x, auto y) { return y < 40 ? 250 - 2 * x : 100; }),
         0x00000000FFFFFFFFull},
    };
    for (const auto& c : cases) {
        auto h = dhash(c.picture);
        ASSERT_TRUE(h) << c.what << ": " << h.error();
        EXPECT_EQ(*h, c.hash) << c.what;
    }
}

TEST(GroupHashes, ThresholdsTransitivityAndOrder) {
    const std::uint64_t a = 0, b = 0b111, c = 0b111111, far = ~std::uint64_t{0};
    struct Case {
        std::vector<std::uint64_t> hashes;
        std::uint32_t threshold;
        std::vector<std::vector<std::size_t>> groups;
    } cases[] = {
        {{}, 6, {}},
        {{far, a, far}, 0, {{0, 2}}},
        // a–b and b–c are 3 bits apart, a–c 6: at 3 all join through b.
        {{a, c, b}, 3, {{0, 1, 2}}},
        {{a, c, b}, 2, {}},
        {{a, far, c, far, far}, 6, {{1, 3, 4}, {0, 2}}},
        {{a, far, b}, 64, {{0, 1, 2}}},
    };
    for (const auto& k : cases) EXPECT_EQ(group_hashes(k.hashes, k.threshold), k.groups);
}

TEST(Dhash, IdenticalFilesHashAlikeAndOthersAreNotDecoded) {
    testing::TempHome home;
    const auto jpeg = fixtures::jpeg_bytes(640, 480, [](int x, int y) {
        return fixtures::Rgb{static_cast<std::uint8_t>(x % 256), static_cast<std::uint8_t>(y / 2),
                             90};
    });
    testing::write_file(home.root() / "a.jpg", jpeg);
    testing::write_file(home.root() / "b.JPG", jpeg);
    testing::write_file(home.root() / "c.heic", jpeg);
    testing::write_file(home.root() / "d.jpg", "not a picture");
    auto a = decode_for_dhash((home.root() / "a.jpg").string());
    auto b = decode_for_dhash((home.root() / "b.JPG").string());
    ASSERT_TRUE(a && b);
    // DCT scaling keeps the long side at or above the hash's box.
    EXPECT_GE(std::max((*a)->width(), (*a)->height()), kDhashFit);
    EXPECT_EQ(*dhash(*a), *dhash(*b));
    EXPECT_FALSE(decode_for_dhash((home.root() / "c.heic").string()));
    EXPECT_FALSE(decode_for_dhash((home.root() / "d.jpg").string()));

    for (const char* name : {"x.jpg", "x.JPEG", "x.tif", "x.heic", "x.avif", "x.jxl", "x.webp"})
        EXPECT_TRUE(is_duplicate_candidate(name)) << name;
    for (const char* name : {"x.ico", "x.svg", "x.psd", "x.dng", "x", ".jpg", "x.txt"})
        EXPECT_FALSE(is_duplicate_candidate(name)) << name;
}

}  // namespace
}  // namespace vistelo

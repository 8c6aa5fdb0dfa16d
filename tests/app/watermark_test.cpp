/*
 * Stamps marks onto opaque white images and then measures which pixels changed. The plain rule
 * checks (colour text, anchor number, alpha, anchor points) need no font; the tests that draw
 * share a fixture that loads a CJK face first. The drawing tests work out the expected place with
 * the same helpers, text_anchor_point and tile_points, and compare it with the box of changed
 * pixels, so a wrong helper shows up in the fixed numbers, not in the drawing checks.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/src/watermark.h"
#include "platform/fonts.h"

namespace vistelo {
namespace {

struct Box {
    // Starts inside out, so the first marked pixel sets all four sides through min and max.
    std::int64_t left = INT64_MAX, top = INT64_MAX, right = -1,
                 bottom = -1;  // right/bottom inclusive
    // Looking at right alone is enough: marked_box never visits a negative x, so one marked pixel
    // lifts right to 0 or more.
    bool empty() const { return right < 0; }
};

std::shared_ptr<ImageBuffer> white(std::uint32_t w, std::uint32_t h) {
    auto img = *ImageBuffer::create(ColorType::Rgba8, w, h);
    std::memset(img->data(), 255, img->size_bytes());
    return img;
}

bool marked(const ImageBuffer& img, std::int64_t x, std::int64_t y) {
    // Four bytes per pixel, red first. Red is not looked at, so ink that lowers only the red
    // channel would go unseen; the red and blue inks used here both pull green down from 255.
    const std::uint8_t* p = img.row(static_cast<std::uint32_t>(y)) + x * 4;
    return p[1] != 255 || p[2] != 255;
}

// The box of the pixels the mark changed within [x0, x1) × [y0, y1).
Box marked_box(const ImageBuffer& img, std::int64_t x0, std::int64_t y0, std::int64_t x1,
               std::int64_t y1) {
    Box b;
    // Clamping to the image lets callers ask for areas that hang over an edge, as the gap checks
    // of the tiled test do; an area wholly outside gives an empty box.
    for (std::int64_t y = std::max<std::int64_t>(0, y0);
         y < std::min<std::int64_t>(img.height(), y1); ++y)
        for (std::int64_t x = std::max<std::int64_t>(0, x0);
             x < std::min<std::int64_t>(img.width(), x1); ++x)
            if (marked(img, x, y)) {
                b.left = std::min(b.left, x), b.right = std::max(b.right, x);
                b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
            }
    return b;
}

class Watermark : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so tests may dereference font
        // without checking it again.
        auto file = find_cjk_font();
        ASSERT_TRUE(file) << "fontconfig found no font";
        // fonts-noto-cjk is what the project installs; the match must be one of its faces, in
        // the collection's face for simplified Chinese rather than the file's first face.
        ASSERT_NE(file->path.find("CJK"), std::string::npos) << file->path;
        font = WatermarkFont::load(file->path, file->face_index);
        ASSERT_TRUE(font);
        face_index = file->face_index;
        // Not asserted here, because only the test that compares the two faces needs it.
        first_face = WatermarkFont::load(file->path, 0);
    }
    std::optional<WatermarkFont> font;
    std::optional<WatermarkFont> first_face;
    int face_index = 0;
};

TEST_F(Watermark, TheMatchedFaceOfTheCollectionDrawsChineseForms) {
    // With index 0 both fonts would be the same face, the two images would match and the
    // comparison below would fail for no reason.
    if (face_index == 0) GTEST_SKIP() << "the matched face is the collection's first";
    ASSERT_TRUE(first_face);
    // 直 and 骨 are drawn differently in the Japanese and the Chinese faces of the collection.
    auto a = white(120, 80), b = white(120, 80);
    font->draw(*a, "直骨", 48, 4, 4, {0, 0, 0}, 255);
    first_face->draw(*b, "直骨", 48, 4, 4, {0, 0, 0}, 255);
    EXPECT_NE(std::memcmp(a->data(), b->data(), a->size_bytes()), 0);
}

TEST(WatermarkRules, ColourAnchorAndAlpha) {
    // Every leading # is dropped and digits after the sixth are ignored, but a short or non-hex
    // text gives the default colour. Each pair is read as a number that may carry a sign, so "+F"
    // is 15.
    struct C {
        const char* text;
        WatermarkColor colour;
    } colours[] = {{"#FF0000", {255, 0, 0}},   {"FF0000", {255, 0, 0}},
                   {"##ff0000", {255, 0, 0}},  {"#F00", {}},
                   {"#FF000080", {255, 0, 0}}, {"#FF00GG80", {}},
                   {"#+F+F+F", {15, 15, 15}},  {"#ＦF0000", {}}};
    for (const auto& c : colours) EXPECT_EQ(parse_watermark_color(c.text), c.colour) << c.text;
    // Anchors count row by row from 0 at the top left to 8 at the bottom right; 8 is also the
    // answer for an empty name.
    EXPECT_EQ(watermark_anchor("middle-center"), 4);
    EXPECT_EQ(watermark_anchor("top-right"), 2);
    EXPECT_EQ(watermark_anchor("Bottom-Right"), 8);
    EXPECT_EQ(watermark_anchor(""), 8);
    // 0.5 × 255 = 127.5 is cut to 127, not rounded; opacities outside 0 to 1 are clamped.
    EXPECT_EQ(watermark_text_alpha(0.5f), 127);
    EXPECT_EQ(watermark_text_alpha(1.5f), 255);
    EXPECT_EQ(watermark_text_alpha(-1.0f), 0);
    EXPECT_EQ(logo_anchor_point(4, 1000, 800, 250, 100), (MarkPoint{375, 350}));
    // The margin is 20: 100 - 250 - 20 = -170 and 800 - 100 - 20 = 680. A logo wider than the
    // image keeps its negative x, while text is moved to 0 so that its beginning stays readable.
    EXPECT_EQ(logo_anchor_point(8, 100, 800, 250, 100), (MarkPoint{-170, 680}));
    EXPECT_EQ(text_anchor_point(8, 100, 800, 250, 100), (MarkPoint{0, 680}));
}

TEST_F(Watermark, ChineseTextSitsInItsBoxAtEachOfTheNineAnchors) {
    const std::string text = "水印测试";
    const std::uint32_t size = 40, W = 640, H = 400;
    const std::uint32_t w = font->measure(text, size), h = 52;
    // Chinese glyphs are measured from the face, not by the 0.6 fallback of missing glyphs.
    EXPECT_NE(w, 4 * 24u);
    // At size 40 the fallback would be 24 per character, 96 for the four; real glyphs must come to
    // more than 104.
    EXPECT_GT(w, 4 * 26u);
    const char* names[] = {"top-left",     "top-center",  "top-right",     "middle-left", "center",
                           "middle-right", "bottom-left", "bottom-center", "bottom-right"};
    for (int anchor = 0; anchor < 9; ++anchor) {
        auto canvas = white(W, H);
        WatermarkSpec spec;
        spec.text = text;
        spec.font_size = size;
        spec.opacity = 1;
        spec.color = "#FF0000";
        spec.position = names[anchor];
        ASSERT_TRUE(stamp_watermark(*canvas, spec, &*font, nullptr));
        const MarkPoint at = text_anchor_point(anchor, W, H, w, h);
        const Box all = marked_box(*canvas, 0, 0, W, H);
        ASSERT_FALSE(all.empty()) << names[anchor];
        EXPECT_GE(all.left, at.x) << names[anchor];
        // right and bottom are inclusive, so comparing with at.x + w and at.y + h leaves one pixel
        // of slack.
        EXPECT_LE(all.right, at.x + w) << names[anchor];
        EXPECT_GE(all.top, at.y) << names[anchor];
        EXPECT_LE(all.bottom, at.y + h) << names[anchor];
        // The ink fills most of the box, so the mark really is where the anchor says.
        EXPECT_GT(all.right - all.left, static_cast<std::int64_t>(w) * 3 / 4) << names[anchor];
        EXPECT_GT(all.bottom - all.top, size / 2) << names[anchor];
        // Glyph edges blend with the white, so one fully covered pixel is enough to show that
        // opacity 1 gives the exact colour.
        bool solid = false;
        for (std::int64_t y = all.top; y <= all.bottom && !solid; ++y)
            for (std::int64_t x = all.left; x <= all.right && !solid; ++x) {
                const std::uint8_t* p = canvas->row(static_cast<std::uint32_t>(y)) + x * 4;
                solid = p[0] == 255 && p[1] == 0 && p[2] == 0 && p[3] == 255;
            }
        EXPECT_TRUE(solid) << names[anchor];
    }
}

TEST_F(Watermark, TiledMarksAreEightyPixelsApartWithOddRowsShifted) {
    auto canvas = white(800, 500);
    WatermarkSpec spec;
    spec.text = "ABC";
    spec.font_size = 36;
    spec.opacity = 1;
    spec.color = "#0000FF";
    spec.tiled = true;
    ASSERT_TRUE(stamp_watermark(*canvas, spec, &*font, nullptr));
    const auto tiles = tile_points(800, 500, 95, 64);
    // The first tile starts half its size outside the image: 95 / 2 = 47 and 64 / 2 = 32. The next
    // is 95 + 80 = 175 further right, at 128.
    ASSERT_EQ(tiles[0], (MarkPoint{-47, -32}));
    ASSERT_EQ(tiles[1], (MarkPoint{128, -32}));
    int rows = 0;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const MarkPoint t = tiles[i];
        // Row 1 lies at -32 + 64 + 80 = 112, and its shift of 47 brings the first tile from -47 to
        // 0.
        if (t.y == 112 && t.x == 0) ++rows;  // row 1 starts half a tile to the right
        // Tiles cut by an edge are skipped, since the part left on the canvas may hold no ink.
        if (t.x < 0 || t.y < 0 || t.x + 95 > 800 || t.y + 64 > 500) continue;
        EXPECT_FALSE(marked_box(*canvas, t.x, t.y, t.x + 95, t.y + 64).empty())
            << t.x << "," << t.y;
        // Nothing in the 80-pixel gap to its right.
        EXPECT_TRUE(marked_box(*canvas, t.x + 95, t.y, t.x + 175, t.y + 64).empty())
            << t.x << "," << t.y;
        // Nothing in the gap below it.
        EXPECT_TRUE(marked_box(*canvas, t.x, t.y + 64, t.x + 95, t.y + 144).empty())
            << t.x << "," << t.y;
    }
    EXPECT_EQ(rows, 1);
}

}  // namespace
}  // namespace vistelo

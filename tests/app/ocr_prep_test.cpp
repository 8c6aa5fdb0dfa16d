/*
 * Exercises the preparation of a picture for recognition: mapping points between source and
 * prepared pixels, choosing the scale, finding the skew and the grey threshold, and running
 * prepare_ocr_image on drawn pages. The small functions get hand-made values with known answers.
 * The end-to-end tests draw a page with text_page or fill one directly, prepare it, then read the
 * returned transform, note and pixels. Where a page is turned, known points also go through the
 * transform, since its angle alone does not show that the bars came out level.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "src/ocr_prep.h"

namespace vistelo {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A page of text-like bars: lines `pitch` apart, each `bar` pixels tall, cut into words; drawn
// rotated by `degrees` about the centre. Dark ink on a light page unless `inverted`.
DecodedImage text_page(std::uint32_t w, std::uint32_t h, double degrees, std::uint32_t bar = 12,
                       std::uint32_t pitch = 40, bool inverted = false) {
    auto buf = *ImageBuffer::create(ColorType::Rgba8, w, h);
    const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
    const std::uint8_t ink = inverted ? 250 : 20, paper = inverted ? 15 : 245;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Undo the rotation to find where this pixel lies on the straight page.
            const double dx = x - w / 2.0, dy = y - h / 2.0;
            // Working backwards from the output pixel gives each one exactly one colour, with no
            // holes as a forward rotation would leave. With y growing downwards, a positive angle
            // makes the bars fall towards the right.
            const double u = c * dx + s * dy + w / 2.0, v = -s * dx + c * dy + h / 2.0;
            const bool margin = u < 60 || u > w - 60.0 || v < 40 || v > h - 40.0;
            // With the default sizes, v from 40 to 51 is a bar and 52 to 79 the gap below it. In
            // the turned corners v can be negative, and so can the remainder, which would pass the
            // test against `bar`; the margin test keeps those pixels paper.
            const auto line_pos = static_cast<long>(std::floor(v)) % pitch;
            const bool in_word = static_cast<long>(std::floor(u)) % 70 < 55;
            const bool on = !margin && line_pos < static_cast<long>(bar) && in_word;
            std::uint8_t* p = buf->row(y) + x * 4;
            p[0] = p[1] = p[2] = on ? ink : paper;
            p[3] = 255;
        }
    return buf;
}

// The fill covers all four channels, so `grey` is the alpha as well and any value below 255 makes
// the picture partly transparent.
DecodedImage flat(std::uint32_t w, std::uint32_t h, std::uint8_t grey) {
    auto buf = *ImageBuffer::create(ColorType::Rgba8, w, h);
    std::memset(buf->data(), grey, buf->size_bytes());
    return buf;
}

TEST(OcrPrep, ForwardThenBackIsTheIdentity) {
    for (double angle : {0.0, 0.05, -0.1, 0.17}) {
        for (double scale : {1.0, 2200.0 / 3000.0, 2.0}) {
            OcrTransform t;
            t.src_width = 800;
            t.src_height = 600;
            t.angle = angle;
            // The turned page needs the bounding box of its corners. At 0.17 radians the width is
            // 0.169 * 600 + 0.986 * 800, about 889.98, rounded up to 890. The absolute values keep
            // the size positive for the negative angle too.
            t.rot_width = static_cast<std::uint32_t>(
                std::ceil(std::abs(std::sin(angle)) * 600 + std::abs(std::cos(angle)) * 800));
            t.rot_height = static_cast<std::uint32_t>(
                std::ceil(std::abs(std::cos(angle)) * 600 + std::abs(std::sin(angle)) * 800));
            t.scale = scale;
            for (OcrPoint p : {OcrPoint{0, 0}, OcrPoint{800, 600}, OcrPoint{123.5, 456.25}}) {
                auto q = ocr_back(t, ocr_forward(t, p));
                EXPECT_NEAR(q.x, p.x, 1e-9) << angle << " " << scale;
                EXPECT_NEAR(q.y, p.y, 1e-9) << angle << " " << scale;
            }
        }
    }
}

TEST(OcrPrep, ForwardBoxRotatesOnlyTheCentre) {
    OcrTransform t;
    t.src_width = t.rot_width = 100;
    t.src_height = t.rot_height = 100;
    t.scale = 2;
    // The box's centre (25, 40) doubles to (50, 80) and its size to 60 x 80, which puts the top
    // left corner at (20, 40). The corner is derived from the mapped centre and the scaled size.
    auto b = ocr_forward_box(t, {10, 20, 30, 40});
    EXPECT_DOUBLE_EQ(b.x, 20);
    EXPECT_DOUBLE_EQ(b.y, 40);
    EXPECT_DOUBLE_EQ(b.w, 60);
    EXPECT_DOUBLE_EQ(b.h, 80);
}

TEST(OcrPrep, ScaleRespectsTheLimitAndAimsAt32PixelLines) {
    struct Case {
        std::uint32_t w, h, limit;
        std::optional<double> line;
        double scale;
    } cases[] = {
        {3000, 2000, 2200, std::nullopt, 2200.0 / 3000.0},  // above the limit
        {3000, 2000, 2200, 12.0, 2200.0 / 3000.0},          // the limit wins over small text
        {1000, 800, 2200, 12.0, 2.0},                       // 32/12 clamped to 2
        {1000, 800, 2200, 40.0, 1.0},                       // large text is never shrunk
        {2000, 100, 2200, 12.0, 1.1},                       // only as far as the limit allows
        {500, 500, 2200, 20.0, 1.6},
        {500, 500, 2200, 0.4, 1.0},    // an estimate too small to trust
        {1600, 900, 1600, 10.0, 1.0},  // exactly at the limit
    };
    // The wanted factor is 32 divided by the line height, held between 1 and 2, then capped by the
    // limit over the longer side. For 2000 x 100 with 12-pixel lines, 2.67 becomes 2 and then 2200
    // / 2000 = 1.1.
    for (auto& c : cases)
        EXPECT_NEAR(choose_ocr_scale(c.w, c.h, c.limit, c.line), c.scale, 1e-12)
            << c.w << "x" << c.h << " limit " << c.limit;
}

TEST(OcrPrep, PrepTextNamesWhatWasDone) {
    OcrTransform t;
    // An untouched transform gives no text at all. The steps that were applied are joined by
    // spaces in a fixed order: angle with its sign and one decimal, scale with two decimals, then
    // contrast. A scale of 1 is left out.
    EXPECT_FALSE(ocr_prep_text(t));
    t.scale = 2200.0 / 3000.0;
    EXPECT_EQ(ocr_prep_text(t), "缩放0.73x");
    t.scale = 1.5;
    t.angle = 1.5 * kPi / 180;
    t.stretch = true;
    EXPECT_EQ(ocr_prep_text(t), "拉直+1.5° 缩放1.50x 对比度增强");
    t.scale = 1;
    t.stretch = false;
    t.angle = -2.04 * kPi / 180;
    EXPECT_EQ(ocr_prep_text(t), "拉直-2.0°");
}

TEST(OcrPrep, OtsuThresholdTakesTheMiddleOfATiedPlateau) {
    std::uint64_t single[256] = {};
    single[200] = 100;
    EXPECT_EQ(otsu_threshold(single), 0u);  // one grey level: the walk stops at once
    std::uint64_t two[256] = {};
    two[10] = 50;
    two[200] = 50;
    // Every threshold from 10 to 199 splits the two levels in the same way and scores the same, so
    // the middle of that range is expected: 209 / 2 = 104 in whole numbers.
    EXPECT_EQ(otsu_threshold(two), (10u + 199u) / 2);
}

TEST(OcrPrep, SkewSearchLeavesUnsuitableInkMapsAlone) {
    InkMap narrow{20, 200, std::vector<std::uint8_t>(20 * 200, 0)};
    for (std::size_t i = 0; i < narrow.ink.size(); i += 7) narrow.ink[i] = 1;
    // About one pixel in seven is ink here, well under half, so it is the width of 20 that makes
    // the search give up. Zero means that the page is left as it is.
    EXPECT_EQ(find_skew_degrees(narrow, 0), 0);
    InkMap full{100, 100, std::vector<std::uint8_t>(100 * 100, 1)};  // more than half ink
    EXPECT_EQ(find_skew_degrees(full, 0), 0);
    InkMap empty{100, 100, std::vector<std::uint8_t>(100 * 100, 0)};
    EXPECT_EQ(find_skew_degrees(empty, 0), 0);
}

TEST(OcrPrep, ARotatedPageIsStraightened) {
    for (double degrees : {4.0, -3.0}) {
        auto page = text_page(800, 600, degrees);
        auto prepared = prepare_ocr_image(page, 2200, true);
        const auto& t = *prepared.transform;
        ASSERT_NE(t.angle, 0) << degrees;
        // Only the size of the angle is compared here. The direction is settled by the levelled
        // bar below: turning 4 degrees the wrong way would leave its ends about 83 source pixels
        // apart.
        EXPECT_NEAR(std::abs(t.angle) * 180 / kPi, std::abs(degrees), 0.5) << degrees;
        ASSERT_TRUE(prepared.prep);
        EXPECT_EQ(prepared.prep->rfind("拉直", 0), 0u) << *prepared.prep;
        // The centre line of one bar, drawn rotated, comes out level.
        const double a = degrees * kPi / 180;
        auto on_bar = [&](double u) {
            // The bar that starts at row 200 is 12 high, so its middle is row 206, or -94 from the
            // centre. The lambda then applies the forward rotation, the inverse of the one in
            // text_page.
            const double v = 40 * 5 + 6 - 300.0, du = u - 400.0;
            return OcrPoint{std::cos(a) * du - std::sin(a) * v + 400.0,
                            std::sin(a) * du + std::cos(a) * v + 300.0};
        };
        auto left = ocr_forward(t, on_bar(100)), right = ocr_forward(t, on_bar(700));
        EXPECT_LT(std::abs(left.y - right.y), 4.0 * t.scale) << degrees;
        EXPECT_EQ(prepared.image->width(),
                  std::max<std::uint32_t>(1, std::lround(t.rot_width * t.scale)));
    }
}

TEST(OcrPrep, ADarkPageIsInkInvertedAndFilledBlack) {
    auto page = text_page(800, 600, 4.0, 12, 40, true);
    auto prepared = prepare_ocr_image(page, 2200, true);
    ASSERT_NE(prepared.transform->angle, 0);
    const std::uint8_t* corner = prepared.image->row(0);
    // Straightening leaves corners that no source pixel covers. On a dark page they must be opaque
    // black, as white wedges would stand out against paper of level 15.
    EXPECT_EQ(corner[0], 0);
    EXPECT_EQ(corner[3], 255);
}

TEST(OcrPrep, StraightSmallTextIsEnlargedAndFlatPagesStretched) {
    auto page = text_page(1000, 400, 0);
    auto prepared = prepare_ocr_image(page, 2200, true);
    EXPECT_EQ(prepared.transform->angle, 0);
    // The 12-pixel bars ask for 32 / 12, which is clamped to 2, and 2 * 1000 still fits within
    // 2200.
    EXPECT_DOUBLE_EQ(prepared.transform->scale, 2.0);
    EXPECT_EQ(prepared.image->width(), 2000u);
    EXPECT_EQ(prepared.image->height(), 800u);
    EXPECT_EQ(prepared.prep, "缩放2.00x");

    // Grey text on a grey page: a narrow spread of levels is stretched.
    auto dull = *ImageBuffer::create(ColorType::Rgba8, 400, 300);
    for (std::uint32_t y = 0; y < 300; ++y)
        for (std::uint32_t x = 0; x < 400; ++x) {
            std::uint8_t* p = dull->row(y) + x * 4;
            p[0] = p[1] = p[2] = (y / 10) % 4 == 0 && x % 9 < 6 ? 100 : 140;
            p[3] = 255;
        }
    auto stretched = prepare_ocr_image(dull, 2200, true);
    ASSERT_TRUE(stretched.transform->stretch);
    EXPECT_NE(stretched.prep->find("对比度增强"), std::string::npos);
    // The pixel at (0, 0) lies in the first bar and was drawn at 100, so this checks that the
    // darker of the two levels is pulled down towards black.
    EXPECT_LT(stretched.image->row(0)[0], 20);  // the page's 140 ends near white or black
}

TEST(OcrPrep, WithoutEnhancementOnlyTheLimitResamples) {
    auto small = flat(300, 200, 128);
    auto kept = prepare_ocr_image(small, 2200, false);
    EXPECT_EQ(kept.image, small);  // passed unchanged
    EXPECT_FALSE(kept.prep);
    EXPECT_EQ(kept.transform->scale, 1);

    auto wide = text_page(3000, 100, 0);
    auto reduced = prepare_ocr_image(wide, 2200, false);
    EXPECT_EQ(reduced.image->width(), 2200u);
    // 100 * 2200 / 3000 is 73.3, rounded to 73. The 12-pixel bars play no part, as enhancement is
    // off.
    EXPECT_EQ(reduced.image->height(), 73u);
    EXPECT_EQ(reduced.prep, "缩放0.73x");
}

}  // namespace
}  // namespace vistelo

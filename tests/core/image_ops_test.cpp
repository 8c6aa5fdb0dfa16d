/*
 * Exercises image resizing, area reduction, quarter turns, mirrors and crops on synthetic pictures
 * whose right result is known from a formula, a simpler computation or a letter pattern. Pixel
 * values go in as fractions of full scale through make and put, an operation runs, and raw or frac
 * reads the result back. Resampler checks shared by the filters loop over one table of operations,
 * while the transform tests label pixels with letters and compare strings. The tests build their
 * own pictures and need no order among themselves. The one setting that outlives a call is the
 * vector code switch, which the last test turns back on before checking anything.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/src/image_ops/resize.h"
#include "core/src/image_ops/transform.h"
#include "core/src/image_ops/vector_code.h"

namespace vistelo {
namespace {

// Tests that loop over this list cover one, two and four bytes per sample and one to four
// channels. The layouts with alpha are repeated in kAlphaTypes, so a new one belongs in both
// lists.
const ColorType kAllTypes[] = {
    ColorType::L8,   ColorType::La8,   ColorType::Rgb8,   ColorType::Rgba8,  ColorType::L16,
    ColorType::La16, ColorType::Rgb16, ColorType::Rgba16, ColorType::Rgb32F, ColorType::Rgba32F};
const ColorType kAlphaTypes[] = {ColorType::La8, ColorType::Rgba8, ColorType::La16,
                                 ColorType::Rgba16, ColorType::Rgba32F};

// Sample values are given as fractions of the type's full scale (0..1).
double full_scale(ColorType t) {
    // Sample width alone picks the scale, so L8 and Rgba8 share 255 and L16 and Rgba16 share
    // 65535. Other widths are taken as float, where the stored value already is the fraction.
    switch (bytes_per_sample(t)) {
        case 1: return 255.0;
        case 2: return 65535.0;
        default: return 1.0;
    }
}

// Stores one sample, rounding to the nearest level for integer types: 0.6 becomes 153 in 8 bits
// and 39321 in 16 bits. The fraction must stay within 0..1 for those types, because the cast after
// rounding does not clamp and a larger value would wrap.
void put(ImageBuffer& img, std::uint32_t x, std::uint32_t y, unsigned c, double fraction) {
    const ColorType t = img.type();
    std::uint8_t* p =
        img.row(y) + (static_cast<std::size_t>(x) * channel_count(t) + c) * bytes_per_sample(t);
    const double v = fraction * full_scale(t);
    if (bytes_per_sample(t) == 1) {
        *p = static_cast<std::uint8_t>(std::lround(v));
    } else if (bytes_per_sample(t) == 2) {
        const auto s = static_cast<std::uint16_t>(std::lround(v));
        // The row is addressed in bytes, so wider samples are copied in with memcpy rather than
        // written through a cast pointer, which would break aliasing rules.
        std::memcpy(p, &s, 2);
    } else {
        const auto f = static_cast<float>(v);
        std::memcpy(p, &f, 4);
    }
}

// A sample in the type's own units (0..255, 0..65535, or the float itself).
double raw(const ImageBuffer& img, std::uint32_t x, std::uint32_t y, unsigned c) {
    // The address arithmetic mirrors put, so a change to the sample layout must be made in both. A
    // double holds 8-bit, 16-bit and float samples exactly, which lets tests compare raw values
    // with zero tolerance.
    const ColorType t = img.type();
    const std::uint8_t* p =
        img.row(y) + (static_cast<std::size_t>(x) * channel_count(t) + c) * bytes_per_sample(t);
    if (bytes_per_sample(t) == 1) return *p;
    if (bytes_per_sample(t) == 2) {
        std::uint16_t s;
        std::memcpy(&s, p, 2);
        return s;
    }
    float f;
    std::memcpy(&f, p, 4);
    return f;
}
double frac(const ImageBuffer& img, std::uint32_t x, std::uint32_t y, unsigned c) {
    return raw(img, x, y, c) / full_scale(img.type());
}

// Fills a new picture by calling f for each sample, with c running over alpha as well when the
// type has it. The buffer is written completely before it is returned, so tests can share the
// result as a fixed source.
DecodedImage make(ColorType t, std::uint32_t w, std::uint32_t h,
                  const std::function<double(std::uint32_t x, std::uint32_t y, unsigned c)>& f) {
    auto img = ImageBuffer::create(t, w, h);
    EXPECT_TRUE(img.has_value());
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (unsigned c = 0; c < channel_count(t); ++c) put(**img, x, y, c, f(x, y, c));
    return *img;
}

const char* type_name(ColorType t) {
    // The enumerator's value is the index, so the names must stand in the same order as the
    // ColorType enumerators, starting at zero. The text is used in failure messages only.
    static const char* names[] = {"L8",   "La8",   "Rgb8",   "Rgba8",  "L16",
                                  "La16", "Rgb16", "Rgba16", "Rgb32F", "Rgba32F"};
    return names[static_cast<int>(t)];
}

// Gives the resamplers one call shape, source plus target width and height, so a test can loop
// over them. The filter is bound inside each lambda, and reduce_area fits although it takes no
// filter.
struct Op {
    const char* name;
    std::function<Result<DecodedImage>(const DecodedImage&, std::uint32_t, std::uint32_t)> run;
};
const std::vector<Op>& all_resamplers() {
    static const std::vector<Op> ops = {
        {"nearest", [](auto& s, auto w, auto h) { return resize(s, w, h, ResizeFilter::Nearest); }},
        {"triangle",
         [](auto& s, auto w, auto h) { return resize(s, w, h, ResizeFilter::Triangle); }},
        {"catmull-rom",
         [](auto& s, auto w, auto h) { return resize(s, w, h, ResizeFilter::CatmullRom); }},
        {"lanczos3",
         [](auto& s, auto w, auto h) { return resize(s, w, h, ResizeFilter::Lanczos3); }},
        {"area", [](auto& s, auto w, auto h) { return reduce_area(s, w, h); }},
    };
    return ops;
}

TEST(FitInside, KeepsAspectRoundsToNearestAndNeverZero) {
    // Each row holds the picture size, the box size and the expected fit. The smaller of the two
    // side ratios sets the scale: 6000 x 4000 in a 2560 box gives 2560 and 4000 * 2560 / 6000 =
    // 1706.67, rounded to 1707. A picture that is empty to begin with, as in the last row, gives 0
    // x 0 and is the exception to the minimum of one pixel.
    struct Case {
        std::uint32_t w, h, bw, bh;
        ImageSize want;
    } cases[] = {
        {6000, 4000, 5999, 5999, {5999, 3999}},  // 4000 * 5999/6000 = 3999.33
        {6000, 4000, 2560, 2560, {2560, 1707}},  // 1706.67
        {4000, 6000, 2560, 2560, {1707, 2560}},
        {100, 50, 256, 256, {256, 128}},  // smaller pictures are enlarged
        {1, 10000, 100, 100, {1, 100}},   // 0.01 rounds to 0, kept at 1
        {2, 1, 3, 3, {3, 2}},             // 1.5 rounds up
        {300, 300, 128, 128, {128, 128}},
        {800, 600, 400, 400, {400, 300}},
        {0, 10, 5, 5, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_inside(c.w, c.h, c.bw, c.bh), c.want)
            << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh;
    }
}

TEST(Resize, ConstantPictureStaysConstantForEveryFilterAndType) {
    // From a 31 x 19 source these shrink both sides, widen while flattening, enlarge both sides,
    // and collapse everything into one pixel. The area reducer gets the enlarging sizes too.
    const ImageSize sizes[] = {{7, 5}, {40, 3}, {123, 77}, {1, 1}};
    for (ColorType t : kAllTypes) {
        const unsigned nc = channel_count(t);
        // Colour channels differ (0.2, 0.45, 0.7), so mixed-up channels show. Alpha is 0.6 rather
        // than full, so any weighting of colour by alpha has to be undone without losing a level.
        auto value = [&](unsigned c) {
            return (has_alpha(t) && c == nc - 1) ? 0.6 : 0.2 + 0.25 * c;
        };
        const DecodedImage src = make(t, 31, 19, [&](auto, auto, unsigned c) { return value(c); });
        for (const auto& op : all_resamplers()) {
            for (ImageSize s : sizes) {
                auto out = op.run(src, s.width, s.height);
                ASSERT_TRUE(out.has_value()) << out.error();
                ASSERT_EQ((*out)->type(), t);
                ASSERT_EQ((*out)->width(), s.width);
                ASSERT_EQ((*out)->height(), s.height);
                // Integer types must match exactly. The comparison is with the stored source
                // sample, not the ideal fraction, so the rounding done by put does not count as an
                // error.
                const double tol = bytes_per_sample(t) == 4 ? 1e-5 : 0.0;
                for (std::uint32_t y = 0; y < s.height; ++y)
                    for (std::uint32_t x = 0; x < s.width; ++x)
                        for (unsigned c = 0; c < nc; ++c)
                            ASSERT_NEAR(raw(**out, x, y, c), raw(*src, 0, 0, c), tol)
                                << type_name(t) << " " << op.name << " " << s.width << "x"
                                << s.height << " at " << x << "," << y << " channel " << c;
            }
        }
    }
}

TEST(Resize, LinearRampLandsOnPixelCentres) {
    // A ramp whose value is the source column index; an interior output pixel x must read the
    // source at (x + 0.5) * ratio - 0.5, which catches half-pixel shifts and bad weights.
    // Lanczos reproduces a straight line only approximately where its taps sit unevenly.
    struct Case {
        ResizeFilter filter;
        std::uint32_t src_w, dst_w;
    } cases[] = {
        {ResizeFilter::Triangle, 200, 50},   {ResizeFilter::Lanczos3, 200, 50},
        {ResizeFilter::CatmullRom, 200, 50}, {ResizeFilter::Lanczos3, 200, 77},
        {ResizeFilter::Triangle, 50, 200},   {ResizeFilter::Lanczos3, 50, 200},
    };
    for (ColorType t : {ColorType::L8, ColorType::Rgb16, ColorType::Rgb32F}) {
        for (const auto& c : cases) {
            // Makes the ramp end at full scale: column x holds x / (src_w - 1), so with 200
            // columns the last one, 199, holds 1.0. The line reading the result divides by the
            // same scale to turn a sample back into a column number.
            const double scale = 255.0 / (c.src_w - 1);
            auto src = make(t, c.src_w, 3, [&](auto x, auto, auto) { return x * scale / 255.0; });
            auto out = resize(src, c.dst_w, 3, c.filter);
            ASSERT_TRUE(out.has_value());
            const double ratio = static_cast<double>(c.src_w) / c.dst_w;
            // A Lanczos3 kernel reaches three source pixels each way, and three times the ratio
            // when shrinking. Outputs whose taps could pass the picture's edge are skipped, since
            // the line bends there. For 200 to 50 the margin is 3 * 4 + 1 = 13, so checking starts
            // at x = 3, which reads column 3.5 * 4 - 0.5 = 13.5. When enlarging the margin is 4.
            const double margin = 3.0 * std::max(ratio, 1.0) + 1;
            for (std::uint32_t x = 0; x < c.dst_w; ++x) {
                const double at = (x + 0.5) * ratio - 0.5;
                if (at < margin || at > c.src_w - 1 - margin) continue;
                const double got = frac(**out, x, 1, 0) * 255.0 / scale;
                // The tolerance is in source columns. For integer types it allows one level, half
                // for rounding the source and half for rounding the output: 199 / 255 = 0.78
                // columns in 8 bits but only 0.003 in 16 bits. The filter's own error is added on
                // top.
                EXPECT_NEAR(got, at,
                            (bytes_per_sample(t) == 4 ? 0.0 : (c.src_w - 1) / full_scale(t)) +
                                (c.filter == ResizeFilter::Lanczos3 ? 0.02 : 1e-3))
                    << type_name(t) << " " << c.src_w << "->" << c.dst_w << " x=" << x;
            }
        }
    }
}

TEST(Resize, StripesAtTheFinestPitchAverageOutWhenHalved) {
    // Alternating black and white columns halved: the filtered result is the mean grey, while
    // the nearest pixel keeps one phase of the pattern.
    auto src = make(ColorType::Rgb8, 64, 4, [](auto x, auto, auto) { return x % 2 ? 1.0 : 0.0; });
    for (ResizeFilter f :
         {ResizeFilter::Triangle, ResizeFilter::Lanczos3, ResizeFilter::CatmullRom}) {
        auto out = resize(src, 32, 2, f);
        ASSERT_TRUE(out.has_value());
        // The two outermost columns on each side are left out because their taps reach past the
        // edge, where the pattern does not continue.
        for (std::uint32_t x = 2; x < 30; ++x) {
            // An 8-bit sample cannot hold 127.5, so 127 and 128 both pass and anything further off
            // fails.
            EXPECT_NEAR(raw(**out, x, 0, 1), 127.5, 0.6) << static_cast<int>(f) << " x=" << x;
        }
    }
    auto near = resize(src, 32, 2, ResizeFilter::Nearest);
    ASSERT_TRUE(near.has_value());
    // Output x has its centre at (x + 0.5) * 2 = 2x + 1 in the source, an odd column, and odd
    // columns are white. No taps are involved, so the edge columns are checked too.
    for (std::uint32_t x = 0; x < 32; ++x) EXPECT_EQ(raw(**near, x, 1, 0), 255) << x;
}

TEST(Resize, NearestTakesThePixelUnderEachCentre) {
    for (ColorType t : kAllTypes) {
        // Pixels step by 1/16 and channels by 1/64, so with at most four channels no two samples
        // share a value and a wrong pick is visible. The largest value is 15/16 + 3/64 = 0.984,
        // which stays in range.
        auto src =
            make(t, 4, 4, [](auto x, auto y, auto c) { return (y * 4 + x) / 16.0 + c / 64.0; });
        // Halving puts the centres at 1 and 3 source pixels from the edge, hence the expected
        // index 2 * x + 1.
        auto down = resize(src, 2, 2, ResizeFilter::Nearest);
        ASSERT_TRUE(down.has_value());
        for (std::uint32_t y = 0; y < 2; ++y)
            for (std::uint32_t x = 0; x < 2; ++x)
                for (unsigned c = 0; c < channel_count(t); ++c)
                    EXPECT_EQ(raw(**down, x, y, c), raw(*src, 2 * x + 1, 2 * y + 1, c))
                        << type_name(t);
        // The two axes use different factors, 2 and 3, so swapped ratios would fail. Row 5 of 12
        // has its centre at 5.5 / 3 = 1.83 and so takes source row 1, the same as 5 / 3 in
        // integers.
        auto up = resize(src, 8, 12, ResizeFilter::Nearest);
        ASSERT_TRUE(up.has_value());
        for (std::uint32_t y = 0; y < 12; ++y)
            for (std::uint32_t x = 0; x < 8; ++x)
                EXPECT_EQ(raw(**up, x, y, 0), raw(*src, x / 2, y / 3, 0)) << type_name(t);
    }
}

TEST(ReduceArea, IntegerRatiosGiveExactBlockMeans) {
    // Pseudo-random samples; every output pixel must be the mean of its k x k block.
    auto value = [](std::uint32_t x, std::uint32_t y, unsigned c) {
        // The remainder is at most 250, so the fraction stays below 1, and in 8 bits each sample
        // is stored as exactly that remainder. The products are unsigned, so wrapping would be
        // well defined.
        return ((x * 7919u + y * 104729u + c * 31u) % 251u) / 255.0;
    };
    for (ColorType t :
         {ColorType::L8, ColorType::Rgb8, ColorType::L16, ColorType::Rgb16, ColorType::Rgb32F}) {
        for (std::uint32_t k : {2u, 3u, 4u}) {
            auto src = make(t, 6 * k, 4 * k, value);
            auto out = reduce_area(src, 6, 4);
            ASSERT_TRUE(out.has_value());
            for (std::uint32_t y = 0; y < 4; ++y)
                for (std::uint32_t x = 0; x < 6; ++x)
                    for (unsigned c = 0; c < channel_count(t); ++c) {
                        double sum = 0;
                        for (std::uint32_t j = 0; j < k; ++j)
                            for (std::uint32_t i = 0; i < k; ++i)
                                sum += raw(*src, x * k + i, y * k + j, c);
                        const double mean = sum / (k * k);
                        const double got = raw(**out, x, y, c);
                        // Halving 8-bit pictures is held to one rounding rule, halves upwards: a
                        // block summing to 42 has mean 10.5 and must give 11. The other integer
                        // cases may round a tie either way, so they only need to lie within half a
                        // level of the mean.
                        if (bytes_per_sample(t) == 4)
                            EXPECT_NEAR(got, mean, 1e-5);
                        else if (k == 2 && bytes_per_sample(t) == 1)
                            EXPECT_EQ(got, std::floor(mean + 0.5));
                        else
                            EXPECT_LE(std::fabs(got - mean), 0.5 + 1e-3)
                                << type_name(t) << " k=" << k;
                    }
        }
    }
}

TEST(ReduceArea, PartlyCoveredPixelsWeighByCoverage) {
    // Three columns into two: each output covers one and a half source pixels.
    auto src = make(ColorType::Rgb32F, 3, 1, [](auto x, auto, auto) {
        return x == 0 ? 0.0 : x == 1 ? 0.3 : 0.9;
    });
    auto out = reduce_area(src, 2, 1);
    ASSERT_TRUE(out.has_value());
    // Output 0 covers column 0 fully and half of column 1: 0.15 / 1.5 = 0.1. Output 1 covers the
    // other half and column 2: 1.05 / 1.5 = 0.7. Float samples keep rounding to levels out of the
    // check.
    EXPECT_NEAR(raw(**out, 0, 0, 0), (0.0 + 0.5 * 0.3) / 1.5, 1e-6);
    EXPECT_NEAR(raw(**out, 1, 0, 0), (0.5 * 0.3 + 0.9) / 1.5, 1e-6);
}

TEST(Resize, TransparentNeighboursLendNoDarkFringe) {
    // Opaque bright colour on the left, fully transparent black on the right: wherever the
    // output has any alpha, its colour must still be the bright one.
    for (ColorType t : kAlphaTypes) {
        const unsigned nc = channel_count(t);
        // The right half has zero in the colour channels as well as in alpha. If colour were
        // averaged without regard to alpha, a pixel half over the edge would come out at 0.45
        // instead of 0.9.
        auto src = make(t, 40, 6, [&](auto x, auto, unsigned c) {
            if (x >= 20) return 0.0;
            return c == nc - 1 ? 1.0 : 0.9;
        });
        for (ResizeFilter f :
             {ResizeFilter::Triangle, ResizeFilter::Lanczos3, ResizeFilter::CatmullRom}) {
            // One size shrinks both sides and the other enlarges both, so the edge is blended by
            // widened kernels as well as by interpolation.
            for (ImageSize s : {ImageSize{13, 3}, ImageSize{97, 11}}) {
                auto out = resize(src, s.width, s.height, f);
                ASSERT_TRUE(out.has_value());
                int partly = 0;
                for (std::uint32_t x = 0; x < s.width; ++x) {
                    const double a = frac(**out, x, 1, nc - 1);
                    // Colour recovered from very small alpha has too few levels behind it to be
                    // accurate; in 8 bits 0.01 is under three levels. Such pixels are practically
                    // invisible, so their colour is not checked.
                    if (a <= 0.01) continue;
                    // Counts the blended pixels. Without any, the colour checks would see only
                    // fully opaque ones and pass without testing the edge.
                    partly += a < 0.99;
                    for (unsigned c = 0; c + 1 < nc; ++c)
                        EXPECT_NEAR(frac(**out, x, 1, c), 0.9, 0.006)
                            << type_name(t) << " filter " << static_cast<int>(f) << " x=" << x
                            << " alpha " << a;
                }
                EXPECT_GT(partly, 0) << "the edge must have been blended";
            }
        }
        // With 40 columns into 13, output 6 spans source columns 18.46 to 21.54, so the edge at 20
        // cuts it in half and its alpha is about 0.5. That is the pixel where a dark fringe would
        // show.
        auto area = reduce_area(src, 13, 3);
        ASSERT_TRUE(area.has_value());
        for (std::uint32_t x = 0; x < 13; ++x)
            if (frac(**area, x, 0, nc - 1) > 0.01) {
                EXPECT_NEAR(frac(**area, x, 0, 0), 0.9, 0.006);
            }
    }
}

TEST(Resize, OwnSizeAnswersThePictureAndBadSizesFail) {
    auto src = make(ColorType::Rgb8, 5, 4, [](auto x, auto, auto) { return x / 5.0; });
    for (const auto& op : all_resamplers()) {
        auto same = op.run(src, 5, 4);
        ASSERT_TRUE(same.has_value());
        // Compares the pointers, not the pixels: asking for the size the picture already has must
        // hand back the same object without a copy.
        EXPECT_EQ(same->get(), src.get()) << op.name;
        // A zero side or a null picture must come back as a failed result rather than crash or
        // yield an empty picture, whichever resampler is asked.
        EXPECT_FALSE(op.run(src, 0, 4).has_value()) << op.name;
        EXPECT_FALSE(op.run(src, 4, 0).has_value()) << op.name;
        EXPECT_FALSE(op.run(nullptr, 4, 4).has_value()) << op.name;
    }
}

TEST(Resize, BandsOnSeveralThreadsMatchASingleBand) {
    // A large picture is computed in bands of rows on several threads; a one-pixel-wide (or
    // one-pixel-high) picture with the same profile is computed in one band. Both must agree.
    auto wave = [](double t, unsigned c) { return 0.5 + 0.45 * std::sin(t * 0.05 + c); };
    for (ColorType t : {ColorType::Rgb8, ColorType::Rgba8, ColorType::Rgb16}) {
        const unsigned nc = channel_count(t);
        // The wave varies along one axis only, so resizing along the other axis must leave it
        // unchanged and the thin picture gives the expected profile. by_row with column checks the
        // vertical direction, by_col with row the horizontal one. A seam between bands would show
        // as a row or column that departs from the thin result.
        auto by_row = make(t, 1200, 500, [&](auto, auto y, auto c) { return wave(y, c); });
        auto column = make(t, 1, 500, [&](auto, auto y, auto c) { return wave(y, c); });
        auto by_col = make(t, 1200, 500, [&](auto x, auto, auto c) { return wave(x, c); });
        auto row = make(t, 1200, 1, [&](auto x, auto, auto c) { return wave(x, c); });
        auto a = resize(by_row, 440, 183, ResizeFilter::Lanczos3);
        auto b = resize(column, 1, 183, ResizeFilter::Lanczos3);
        auto c = resize(by_col, 440, 183, ResizeFilter::Lanczos3);
        auto d = resize(row, 440, 1, ResizeFilter::Lanczos3);
        ASSERT_TRUE(a.has_value() && b.has_value() && c.has_value() && d.has_value());
        // Float sums may differ in the last bit, which can tip one rounding.
        for (std::uint32_t y = 0; y < 183; ++y)
            for (std::uint32_t x = 0; x < 440; x += 3)
                for (unsigned ch = 0; ch < nc; ++ch) {
                    ASSERT_NEAR(raw(**a, x, y, ch), raw(**b, 0, y, ch), 1)
                        << type_name(t) << " y=" << y;
                    ASSERT_NEAR(raw(**c, x, y, ch), raw(**d, x, 0, ch), 1)
                        << type_name(t) << " x=" << x;
                }
    }
}

// ---- quarter turns, mirrors, crops ----

// A 3 x 2 picture of pixels a..f; every byte of pixel k holds a value unique to k and to the
// byte's position, so swapped bytes inside a pixel show up too.
DecodedImage lettered(ColorType t) {
    auto img = ImageBuffer::create(t, 3, 2);
    EXPECT_TRUE(img.has_value());
    const std::size_t bpp = bytes_per_pixel(t);
    // A pixel has at most 16 bytes, fewer than the step of 17, so the byte ranges of two pixels
    // never overlap. The largest value is 5 * 17 + 15 + 1 = 101 and fits in a byte. Bytes are set
    // directly, whatever the sample type, because the transforms are expected to move pixels
    // without changing them.
    for (std::uint32_t k = 0; k < 6; ++k)
        for (std::size_t b = 0; b < bpp; ++b)
            (*img)->row(k / 3)[(k % 3) * bpp + b] = static_cast<std::uint8_t>(k * 17 + b + 1);
    return *img;
}

// Reads a lettered picture back as text with a slash between rows, so the string shows the
// dimensions as well as the order: "da/eb/fc" is 2 wide and 3 high.
std::string letters(const ImageBuffer& img) {
    const std::size_t bpp = bytes_per_pixel(img.type());
    std::string s;
    for (std::uint32_t y = 0; y < img.height(); ++y) {
        if (y) s += '/';
        for (std::uint32_t x = 0; x < img.width(); ++x) {
            const std::uint8_t* p = img.row(y) + x * bpp;
            // The first byte names the pixel: 35 gives (35 - 1) / 17 = 2, the letter c. The
            // remaining bytes must then follow on from it, otherwise the pixel is shown as a
            // question mark, which no expected string contains.
            const int k = (p[0] - 1) / 17;
            bool whole = true;
            for (std::size_t b = 0; b < bpp; ++b) whole = whole && p[b] == k * 17 + b + 1;
            s += whole ? static_cast<char>('a' + k) : '?';
        }
    }
    return s;
}

TEST(Transform, EveryTurnAndMirrorPlacesEachPixelForEveryType) {
    // Source:  a b c
    //          d e f
    struct Case {
        const char* name;
        // A plain function pointer is enough because the listed operations share this signature;
        // one with further arguments, such as crop, needs its own test.
        Result<DecodedImage> (*op)(const DecodedImage&);
        const char* want;
    } cases[] = {
        {"rotate_90", rotate_90, "da/eb/fc"},
        {"rotate_180", rotate_180, "fed/cba"},
        {"rotate_270", rotate_270, "cf/be/ad"},
        {"flip_horizontal", flip_horizontal, "cba/fed"},
        {"flip_vertical", flip_vertical, "def/abc"},
        {"transpose", transpose, "ad/be/cf"},
        {"transverse", transverse, "fc/eb/da"},
    };
    for (ColorType t : kAllTypes) {
        const DecodedImage src = lettered(t);
        // Checks the two helpers against each other first, so a later mismatch points at the
        // transform and not at the labelling.
        ASSERT_EQ(letters(*src), "abc/def");
        for (const auto& c : cases) {
            auto out = c.op(src);
            ASSERT_TRUE(out.has_value());
            EXPECT_EQ((*out)->type(), t);
            EXPECT_EQ(letters(**out), c.want) << c.name << " " << type_name(t);
        }
    }
    EXPECT_FALSE(rotate_90(nullptr).has_value());
}

TEST(Transform, QuarterTurnsOfALargePictureComposeToIdentity) {
    // Larger than one copy tile and than one band, with odd sides.
    for (ColorType t : {ColorType::Rgb8, ColorType::Rgba16}) {
        // The values depend on x, y and channel with different steps, so shifted or swapped tiles
        // change the bytes. The remainder reaches 255 at most, which is exactly full scale.
        auto src = make(t, 2011, 1303,
                        [](auto x, auto y, auto c) { return ((x * 3 + y * 5 + c) % 256) / 255.0; });
        auto r1 = rotate_90(src);
        ASSERT_TRUE(r1.has_value());
        EXPECT_EQ((*r1)->width(), 1303u);
        EXPECT_EQ((*r1)->height(), 2011u);
        auto r2 = rotate_270(*r1);
        ASSERT_TRUE(r2.has_value());
        // Turning back restores type and dimensions, so the whole buffers can be compared in one
        // go.
        ASSERT_EQ(std::memcmp((*r2)->data(), src->data(), src->size_bytes()), 0);
        auto t1 = transpose(src), t2 = transverse(src);
        ASSERT_TRUE(t1.has_value() && t2.has_value());
        // On the lettered picture, transverse gives "fc/eb/da"; read backwards that is "ad/be/cf",
        // the transpose. This links two results that were computed separately.
        auto back = rotate_180(*t2);  // transverse = transpose turned half way round
        ASSERT_TRUE(back.has_value());
        ASSERT_EQ(std::memcmp((*back)->data(), (*t1)->data(), src->size_bytes()), 0);
    }
}

TEST(Transform, CropTakesTheRectangleAndRefusesOneOutside) {
    // The refused rows are an empty width, a rectangle running one column past the right side, a
    // start below the last row, and an x so large that x + w wraps to 1 in 32 bits. A bounds check
    // done on that sum would accept the last one.
    struct Case {
        std::uint32_t x, y, w, h;
        const char* want;  // nullptr: refused
    } cases[] = {
        {0, 0, 3, 2, "abc/def"}, {1, 0, 2, 2, "bc/ef"}, {0, 1, 3, 1, "def"},
        {2, 1, 1, 1, "f"},       {1, 1, 1, 1, "e"},     {0, 0, 0, 1, nullptr},
        {2, 0, 2, 1, nullptr},   {0, 2, 1, 1, nullptr}, {4294967295u, 0, 2, 1, nullptr},
    };
    for (ColorType t : kAllTypes) {
        const DecodedImage src = lettered(t);
        for (const auto& c : cases) {
            auto out = crop(src, c.x, c.y, c.w, c.h);
            if (!c.want) {
                EXPECT_FALSE(out.has_value()) << c.x << "," << c.y << " " << c.w << "x" << c.h;
                continue;
            }
            ASSERT_TRUE(out.has_value()) << out.error();
            EXPECT_EQ(letters(**out), c.want) << type_name(t);
        }
    }
}

// The vector code must compute what the portable code does: the same bytes where both use
// integers, the same values up to float rounding elsewhere.
TEST(Resize, PortableCodeGivesTheSameResult) {
    auto value = [](std::uint32_t x, std::uint32_t y, unsigned c) {
        return 0.5 + 0.45 * std::sin(x * 0.37 + y * 0.11 + c);
    };
    for (ColorType t : {ColorType::L8, ColorType::Rgb8, ColorType::Rgba8, ColorType::Rgba16,
                        ColorType::Rgba32F}) {
        auto src = make(t, 333, 97, value);
        const bool integer = bytes_per_sample(t) == 1;
        for (const auto& op : all_resamplers()) {
            // From 333 x 97 these shrink both sides, enlarge both sides, and change the height
            // alone, which leaves the horizontal direction at its own size.
            for (ImageSize s : {ImageSize{101, 40}, ImageSize{700, 150}, ImageSize{333, 31}}) {
                set_vector_code_enabled(true);
                auto fast = op.run(src, s.width, s.height);
                set_vector_code_enabled(false);
                auto plain = op.run(src, s.width, s.height);
                // The switch goes back on before the first assertion, because a failing ASSERT
                // leaves the test at once and would otherwise let later tests run with the vector
                // code off.
                set_vector_code_enabled(true);
                ASSERT_TRUE(fast.has_value() && plain.has_value());
                if (integer) {
                    ASSERT_EQ(std::memcmp((*fast)->data(), (*plain)->data(), (*fast)->size_bytes()),
                              0)
                        << type_name(t) << " " << op.name << " " << s.width << "x" << s.height;
                    continue;
                }
                // In 16 bits a float sum differing in its last bits can tip the final rounding, so
                // one level is allowed; float samples have no such step and are held to 1e-5.
                const double tol = bytes_per_sample(t) == 2 ? 1.0 : 1e-5;
                for (std::uint32_t y = 0; y < s.height; ++y)
                    for (std::uint32_t x = 0; x < s.width; ++x)
                        for (unsigned c = 0; c < channel_count(t); ++c)
                            ASSERT_NEAR(raw(**fast, x, y, c), raw(**plain, x, y, c), tol)
                                << type_name(t) << " " << op.name << " at " << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace vistelo

/*
 * Turns a picture into the form handed to text recognition and keeps the transform that maps
 * points between the two. prepare_ocr_image drives it: an analysis of a small grey copy yields a
 * skew angle and a typical line height, a second small copy decides on a contrast stretch, and a
 * scale is then chosen from the rotated size, the limit and the line height. All of this is
 * collected in one OcrTransform, which render carries out in the fixed order rotate, stretch,
 * resize. ocr_forward and ocr_back repeat the same geometry for single points, so any change to
 * the rotation or scaling has to be made in both places.
 */
#include "src/ocr_prep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/src/image_ops/resize.h"

namespace vistelo {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

// Negative or NaN products become 0 pixels here, so callers wrap the result in a std::max with
// their own minimum.
std::uint32_t round_pixels(double v) { return ocr_pixel_count(std::round(v)); }

// A reduced copy whose long side is at most `bound`, each side at least 8.
DecodedImage reduced_copy(const DecodedImage& src, double bound) {
    // Small pictures are not enlarged to the bound, only to the minimum side. With bound 600, 1200
    // x 10 is halved to 600 x 5 and the height is then raised to 8.
    const double long_side = std::max(src->width(), src->height());
    const double s = long_side > bound ? bound / long_side : 1.0;
    auto w = std::max<std::uint32_t>(8, round_pixels(s * src->width()));
    auto h = std::max<std::uint32_t>(8, round_pixels(s * src->height()));
    auto r = resize(src, w, h, ResizeFilter::Triangle);
    // A failed resize becomes a null image, which both callers test before reading pixels.
    return r ? *r : nullptr;
}

// The factor reduced_copy applies before rounding and its minimum side; dividing by it turns
// lengths measured on the copy back into full-size pixels.
double reduction_factor(const DecodedImage& src, double bound) {
    const double long_side = std::max(src->width(), src->height());
    return long_side > bound ? bound / long_side : 1.0;
}

// The ink map rotated by `degrees` with nearest sampling: the ink count of each canvas row.
std::vector<std::uint64_t> rotated_row_counts(const InkMap& map, double degrees) {
    const double a = degrees * kDegToRad;
    const double c = std::cos(a), s = std::sin(a);
    const double w = map.width, h = map.height;
    // The canvas is the bounding box of the turned map, so no ink is cut off at the corners.
    const auto cw =
        std::max<std::uint32_t>(1, ocr_pixel_count(std::ceil(std::abs(s) * h + std::abs(c) * w)));
    const auto ch =
        std::max<std::uint32_t>(1, ocr_pixel_count(std::ceil(std::abs(c) * h + std::abs(s) * w)));
    std::vector<std::uint64_t> rows(ch, 0);
    for (std::uint32_t y = 0; y < ch; ++y) {
        const double gy = y + 0.5 - ch / 2.0;
        std::uint64_t count = 0;
        for (std::uint32_t x = 0; x < cw; ++x) {
            const double gx = x + 0.5 - cw / 2.0;
            // Works backwards from canvas to map with the inverse rotation about both centres, so
            // each canvas pixel is looked up once and no holes appear.
            const double sx = std::round(c * gx + s * gy + w / 2);
            const double sy = std::round(c * gy - s * gx + h / 2);
            if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
            count +=
                map.ink[static_cast<std::size_t>(sy) * map.width + static_cast<std::size_t>(sx)];
        }
        rows[y] = count;
    }
    return rows;
}

// How strongly the ink concentrates in some rows: the variance of the row counts.
double skew_score(const InkMap& map, double degrees) {
    // Level text lines alternate full and empty rows, which raises the variance. Two rows with 10
    // and 0 ink pixels have mean 5 and score 25, while 5 and 5 score 0.
    auto rows = rotated_row_counts(map, degrees);
    double m = 0;
    for (auto c : rows) m += static_cast<double>(c);
    if (m == 0) return 0;
    const double r = static_cast<double>(rows.size());
    double score = 0;
    for (auto c : rows) {
        // m is the total, so m / r is the mean; dividing by r also keeps canvases of different
        // heights comparable.
        double d = static_cast<double>(c) - m / r;
        score += d * d / r;
    }
    return score;
}

// What the small copy reveals. An angle of 0 means no turn is wanted; line_height is in pixels of
// the full picture and stays empty when no inked run was found.
struct Analysis {
    double angle = 0;  // radians
    std::optional<double> line_height;
};

// Builds a grey copy, splits it into ink and page with otsu_threshold, then takes the skew from
// the ink map and the line height from its runs of inked rows. If the copy cannot be made, the
// defaults mean no rotation and no known line height.
Analysis analyse(const DecodedImage& picture) {
    Analysis out;
    auto small = reduced_copy(picture, 600);
    if (!small) return out;
    const double s600 = reduction_factor(picture, 600);
    const std::uint32_t w = small->width(), h = small->height();
    const std::size_t total = static_cast<std::size_t>(w) * h;
    std::vector<std::uint8_t> grey(total);
    std::uint64_t hist[256] = {};
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = small->row(y);
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = row + x * 4;
            double v = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
            auto g = static_cast<std::uint8_t>(std::min(255.0, std::round(v)));
            grey[static_cast<std::size_t>(y) * w + x] = g;
            ++hist[g];
        }
    }
    const std::uint32_t threshold = otsu_threshold(hist);
    std::size_t dark = 0, near = 0;
    for (auto g : grey) {
        dark += g <= threshold;
        // Counts greys within 10 levels of the threshold. A large share means ink and page are not
        // clearly separated, and find_skew_degrees then refuses to turn the picture.
        near += std::abs(static_cast<int>(g) - static_cast<int>(threshold)) <= 10;
    }
    // Light text on a dark page: the dark pixels are the background.
    const bool inverted = 2 * dark > total;
    InkMap map{w, h, std::vector<std::uint8_t>(total)};
    // Either way ink is the minority, at most half of the pixels. A single-colour picture gets
    // threshold 0 and ends up with no ink at all.
    for (std::size_t i = 0; i < total; ++i)
        map.ink[i] = inverted ? grey[i] > threshold : grey[i] <= threshold;
    const double near_ratio = static_cast<double>(near) / static_cast<double>(total);

    out.angle = find_skew_degrees(map, near_ratio) * kDegToRad;

    std::vector<std::uint32_t> runs;
    std::uint32_t run = 0;
    // Runs one step past the last row: that extra row counts as not inked, so a run touching the
    // bottom edge is still recorded.
    for (std::uint32_t y = 0; y <= h; ++y) {
        bool inked = false;
        if (y < h) {
            const auto* row = map.ink.data() + static_cast<std::size_t>(y) * w;
            inked = std::find(row, row + w, 1) != row + w;
        }
        if (inked) {
            ++run;
            continue;
        }
        // Single inked rows are dropped as too thin for a text line.
        if (run >= 2) runs.push_back(run);
        run = 0;
    }
    if (!runs.empty()) {
        std::sort(runs.begin(), runs.end());
        // The median keeps a tall picture block or a few specks from setting the line height. At a
        // reduction of 0.25, a median run of 6 rows means 24 pixels in the full picture.
        out.line_height = runs[runs.size() / 2] / s600;
    }
    return out;
}

// The contrast stretch worth applying, if any.
bool estimate_stretch(const DecodedImage& picture, float& gain, float& offset) {
    // Leaves gain and offset untouched whenever it returns false; they count only when the result
    // is true.
    if (picture->width() < 8 || picture->height() < 8) return false;
    auto small = reduced_copy(picture, 800);
    if (!small) return false;
    std::uint64_t hist[256] = {};
    std::uint64_t total = 0;
    for (std::uint32_t y = 0; y < small->height(); ++y) {
        const std::uint8_t* row = small->row(y);
        for (std::uint32_t x = 0; x < small->width(); ++x) {
            const std::uint8_t* p = row + x * 4;
            float v = (p[0] * 0.299f + p[1] * 0.587f) + p[2] * 0.114f;
            ++hist[std::min<std::uint32_t>(255, static_cast<std::uint32_t>(v))];
            ++total;
        }
    }
    // Takes the 2 % and 98 % points rather than the extremes, so a few stray black or white pixels
    // do not hide a narrow range. The copy has at least 64 pixels, so low_count is at least 1 and
    // an empty first bin cannot pass as low.
    const auto low_count = static_cast<std::uint64_t>(0.02 * static_cast<double>(total));
    const auto high_count = static_cast<std::uint64_t>(0.98 * static_cast<double>(total));
    int low = -1, high = 255;
    std::uint64_t running = 0;
    for (int i = 0; i < 256; ++i) {
        running += hist[i];
        if (low < 0 && running >= low_count) low = i;
        if (running >= high_count) {
            high = i;
            break;
        }
    }
    if (low < 0) low = 255;
    const int d = high - low;
    // Below 8 levels the picture is nearly flat and stretching would mostly amplify noise; from
    // 140 levels on the contrast is left as it is.
    if (d < 8 || d >= 140) return false;
    // Maps low to 0 and high to 255. With low 100 and high 200, gain is 2.55 and offset -255, so
    // 100 gives 0 and 200 gives 255.
    gain = static_cast<float>(255.0 / d);
    offset = static_cast<float>(-255.0 * low / d);
    return true;
}

// Sampled mean grey of the picture: dark pages are filled black where rotation uncovers corners.
bool dark_background(const DecodedImage& picture) {
    // Looks at one pixel in every 16 x 16 block, which is enough for a mean.
    double sum = 0;
    std::uint64_t n = 0;
    for (std::uint32_t y = 0; y < picture->height(); y += 16) {
        const std::uint8_t* row = picture->row(y);
        for (std::uint32_t x = 0; x < picture->width(); x += 16) {
            const std::uint8_t* p = row + x * 4;
            sum += std::trunc(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
            ++n;
        }
    }
    return n > 0 && sum / static_cast<double>(n) < 110;
}

// Fills the enlarged canvas by mapping each of its pixels back into the source and blending the
// four neighbours. The mapping must stay the inverse of ocr_forward, or recognised corners would
// no longer fit the picture.
Result<DecodedImage> render_rotation(const DecodedImage& src, const OcrTransform& t) {
    auto out = TRY(ImageBuffer::create(ColorType::Rgba8, t.rot_width, t.rot_height));
    const std::uint8_t fill = dark_background(src) ? 0 : 255;
    const double c = std::cos(t.angle), s = std::sin(t.angle);
    const double W = src->width(), H = src->height();
    const auto sw = static_cast<std::int64_t>(src->width());
    const auto sh = static_cast<std::int64_t>(src->height());
    for (std::uint32_t y = 0; y < t.rot_height; ++y) {
        std::uint8_t* dst = out->row(y);
        const double dy = y + 0.5 - t.rot_height / 2.0;
        for (std::uint32_t x = 0; x < t.rot_width; ++x, dst += 4) {
            const double dx = x + 0.5 - t.rot_width / 2.0;
            // The trailing 0.5 turns a position measured from the picture's edge into a pixel
            // index, as pixel centres lie at half positions.
            const double sx = c * dx + s * dy + W / 2 - 0.5;
            const double sy = c * dy - s * dx + H / 2 - 0.5;
            // Written first, so every later continue leaves an opaque background pixel.
            dst[0] = dst[1] = dst[2] = fill;
            dst[3] = 255;
            if (sx > W || sy > H || sx < -1 || sy < -1) continue;
            const double fx0 = std::floor(sx), fy0 = std::floor(sy);
            const double fx = sx - fx0, fy = sy - fy0;
            const auto x0 = static_cast<std::int64_t>(fx0), y0 = static_cast<std::int64_t>(fy0);
            const double weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
            const std::int64_t xs[4] = {x0, x0 + 1, x0, x0 + 1};
            const std::int64_t ys[4] = {y0, y0, y0 + 1, y0 + 1};
            double acc[4] = {}, sum = 0;
            for (int k = 0; k < 4; ++k) {
                // Neighbours outside the source are left out and the rest are divided by their
                // weight sum, so edges do not darken. At sx = -0.25 on a whole row only column 0
                // counts, with weight 0.75, and dividing by 0.75 gives back its exact colour.
                if (xs[k] < 0 || ys[k] < 0 || xs[k] >= sw || ys[k] >= sh) continue;
                const std::uint8_t* p = src->row(static_cast<std::uint32_t>(ys[k])) + xs[k] * 4;
                for (int ch = 0; ch < 4; ++ch) acc[ch] += weights[k] * p[ch];
                sum += weights[k];
            }
            if (!(sum > 0)) continue;
            for (int ch = 0; ch < 4; ++ch)
                dst[ch] =
                    static_cast<std::uint8_t>(std::clamp(std::round(acc[ch] / sum), 0.0, 255.0));
        }
    }
    return DecodedImage(std::move(out));
}

// Applies the stretch through a 256-entry table and copies alpha unchanged. Both images are walked
// as one run of four-byte pixels, so their rows must follow each other without padding.
Result<DecodedImage> render_stretch(const DecodedImage& src, float gain, float offset) {
    auto out = TRY(ImageBuffer::create(ColorType::Rgba8, src->width(), src->height()));
    std::uint8_t table[256];
    for (int v = 0; v < 256; ++v) {
        float r = std::round(static_cast<float>(v) * gain + offset);
        table[v] = static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
    }
    const std::size_t n = static_cast<std::size_t>(src->width()) * src->height();
    const std::uint8_t* p = src->data();
    std::uint8_t* q = out->data();
    for (std::size_t i = 0; i < n; ++i, p += 4, q += 4) {
        q[0] = table[p[0]];
        q[1] = table[p[1]];
        q[2] = table[p[2]];
        q[3] = p[3];
    }
    return DecodedImage(std::move(out));
}

// The stretch may follow the rotation because it keeps the corner fill: 0 stays 0, as the offset
// is never positive, and 255 stays 255 after clamping. With nothing to do, the input picture
// itself is returned.
Result<DecodedImage> render(const DecodedImage& picture, const OcrTransform& t) {
    DecodedImage img = picture;
    if (t.angle != 0) img = TRY(render_rotation(img, t));
    if (t.stretch) img = TRY(render_stretch(img, t.gain, t.offset));
    const auto w = std::max<std::uint32_t>(1, round_pixels(t.rot_width * t.scale));
    const auto h = std::max<std::uint32_t>(1, round_pixels(t.rot_height * t.scale));
    if (w != img->width() || h != img->height())
        img =
            TRY(resize(img, w, h, t.scale > 1 ? ResizeFilter::CatmullRom : ResizeFilter::Triangle));
    return img;
}

}  // namespace

// Converting a double outside the range of the target integer is undefined in C++, so values are
// bounded first. The negated test also sends NaN to 0; other values are cut off, not rounded.
std::uint32_t ocr_pixel_count(double v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

// Picture to prepared image: turn about the picture's centre, move to the centre of the rotated
// canvas, then scale. The short path for angle 0 relies on the rotated size being equal to the
// source size.
OcrPoint ocr_forward(const OcrTransform& t, OcrPoint p) {
    if (t.angle == 0) return {p.x * t.scale, p.y * t.scale};
    const double c = std::cos(t.angle), s = std::sin(t.angle);
    const double e = p.x - t.src_width / 2.0, f = p.y - t.src_height / 2.0;
    return {(c * e - s * f + t.rot_width / 2.0) * t.scale,
            (c * f + s * e + t.rot_height / 2.0) * t.scale};
}

// Undoes ocr_forward in reverse order: scale first, then the opposite turn. The scale must not be
// 0.
OcrPoint ocr_back(const OcrTransform& t, OcrPoint p) {
    if (t.angle == 0) return {p.x / t.scale, p.y / t.scale};
    const double c = std::cos(t.angle), s = std::sin(t.angle);
    const double u = p.x / t.scale - t.rot_width / 2.0, v = p.y / t.scale - t.rot_height / 2.0;
    return {s * v + c * u + t.src_width / 2.0, c * v - s * u + t.src_height / 2.0};
}

// Moves only the centre through the rotation; the box stays upright and its sides are merely
// scaled, so it is not the bounding box of the turned rectangle.
OcrBoxF ocr_forward_box(const OcrTransform& t, const OcrBoxF& b) {
    auto centre = ocr_forward(t, {b.x + b.w / 2, b.y + b.h / 2});
    return {centre.x - b.w * t.scale / 2, centre.y - b.h * t.scale / 2, b.w * t.scale,
            b.h * t.scale};
}

// Otsu's method: picks the grey level that best separates two classes, where levels up to and
// including the result form the lower one. An empty histogram or one with a single grey gives 0.
std::uint32_t otsu_threshold(const std::uint64_t (&count)[256]) {
    double total = 0, sum = 0;
    for (int i = 0; i < 256; ++i) {
        total += static_cast<double>(count[i]);
        sum += static_cast<double>(i) * static_cast<double>(count[i]);
    }
    double wb = 0, sumb = 0, best = -1;
    std::uint32_t first = 0, last = 0;
    for (std::uint32_t t = 0; t < 256; ++t) {
        wb += static_cast<double>(count[t]);
        if (wb == 0) continue;
        const double wf = total - wb;
        if (wf <= 0) break;
        sumb += static_cast<double>(t) * static_cast<double>(count[t]);
        const double d = sumb / wb - (sum - sumb) / wf;
        const double between = d * d * wf * wb;
        // Empty bins between two peaks give equal scores, so the whole plateau is tracked and its
        // middle returned. With peaks only at 50 and 200, levels 50 to 199 tie and the result is
        // 124. The tiny factors absorb rounding differences.
        if (between > best * 1.000000001) {
            best = between;
            first = last = t;
        } else if (between >= best * 0.999999999) {
            last = t;
        }
    }
    return (first + last) / 2;
}

// Returns the turn that straightens the page, or 0 whenever the evidence is weak, since a wrong
// turn harms recognition more than a small skew. The score is computed 33 times over a whole
// canvas, so the cost grows directly with the map size.
double find_skew_degrees(const InkMap& map, double near_ratio) {
    if (map.width < 24 || map.height < 24) return 0;
    std::size_t inked = 0;
    for (auto v : map.ink) inked += v;
    const double ratio = static_cast<double>(inked) / static_cast<double>(map.ink.size());
    // Almost no ink gives nothing to measure, and more than half ink does not look like text.
    if (ratio < 0.003 || ratio > 0.5) return 0;
    const double s0 = skew_score(map, 0);
    if (!(s0 > 0)) return 0;

    double best_angle = 0, best_score = s0;
    for (double d = -10; d <= 10.000000001; d += 1) {
        double sc = skew_score(map, d);
        if (sc > best_score) best_angle = d, best_score = sc;
    }
    // Kept apart because best_angle changes during the fine search while the loop bounds must not.
    // The fine pass covers one degree to each side in steps of 0.2, so results can reach about 11
    // degrees.
    const double coarse = best_angle;
    for (double d = coarse - 1; d <= coarse + 1 + 0.000000001; d += 0.2) {
        double sc = skew_score(map, d);
        if (sc > best_score) best_angle = d, best_score = sc;
    }
    // The best angle must beat the unturned page by about 6 %: against a score of 100 it needs
    // 106. Turns under 0.3 degrees are not worth the resampling blur.
    if (1.06 * s0 > best_score || std::abs(best_angle) < 0.3) return 0;

    // A page that stays without blank rows once straightened is not text lines.
    auto rows = rotated_row_counts(map, best_angle);
    const std::uint64_t maxrow = *std::max_element(rows.begin(), rows.end());
    bool dense = true;
    if (maxrow > 0) {
        // Rows with up to 5 % of the fullest row's ink count as blank, so specks do not spoil a
        // gap. With a maximum of 130 the limit is 7, and at least 12 % of the rows must be that
        // empty.
        const auto limit =
            static_cast<std::uint64_t>(std::ceil(static_cast<double>(maxrow) * 0.05));
        std::size_t blank = 0;
        for (auto c : rows) blank += c <= limit;
        dense = static_cast<double>(blank) / static_cast<double>(rows.size()) < 0.12;
    }
    if (near_ratio > 0.1 || dense) return 0;
    return best_angle;
}

// Shrinks when the long side exceeds the limit, and otherwise enlarges up to twice so that lines
// come near 32 pixels. For limit 1600, a side of 3200 gives 0.5; a side of 1200 with 20-pixel
// lines wants 1.6 but has room only for 1.33. Tall lines never cause shrinking.
double choose_ocr_scale(std::uint32_t rot_w, std::uint32_t rot_h, std::uint32_t limit,
                        std::optional<double> line_height) {
    const double long_side = std::max(rot_w, rot_h);
    const double room = limit / long_side;
    if (long_side > limit) return room;
    double target = 1;
    if (line_height && *line_height > 0.5) target = std::clamp(32 / *line_height, 1.0, 2.0);
    return std::clamp(std::min(target, room), 1.0, 2.0);
}

// Describes the applied steps in the order render takes them, or gives none when nothing was
// changed. A turn of 2.4 degrees with scale 1.5 reads "拉直+2.4° 缩放1.50x".
std::optional<std::string> ocr_prep_text(const OcrTransform& t) {
    const bool scaled = std::abs(t.scale - 1) > 0.000000001;
    if (t.angle == 0 && !scaled && !t.stretch) return std::nullopt;
    std::vector<std::string> pieces;
    char buf[64];
    if (t.angle != 0) {
        std::snprintf(buf, sizeof buf, "拉直%+.1f°", t.angle * kRadToDeg);
        pieces.emplace_back(buf);
    }
    if (scaled) {
        std::snprintf(buf, sizeof buf, "缩放%.2fx", t.scale);
        pieces.emplace_back(buf);
    }
    if (t.stretch) pieces.emplace_back("对比度增强");
    std::string out;
    for (auto& p : pieces) out += (out.empty() ? "" : " ") + p;
    return out;
}

// Without enhance there is no line height either, so the picture is at most shrunk to the limit
// and never enlarged, turned or stretched.
PreparedOcrImage prepare_ocr_image(const DecodedImage& picture, std::uint32_t limit, bool enhance) {
    auto t = std::make_shared<OcrTransform>();
    t->src_width = t->rot_width = picture->width();
    t->src_height = t->rot_height = picture->height();
    std::optional<double> line_height;
    if (enhance) {
        auto analysis = analyse(picture);
        line_height = analysis.line_height;
        if (analysis.angle != 0) {
            const double c = std::abs(std::cos(analysis.angle)),
                         s = std::abs(std::sin(analysis.angle));
            const double W = picture->width(), H = picture->height();
            t->angle = analysis.angle;
            // The bounding box of the turned picture: 1000 x 500 at 2 degrees needs 1017 x 535. It
            // must be known before the scale is chosen, because the limit applies to the rotated
            // size.
            t->rot_width = std::max<std::uint32_t>(1, ocr_pixel_count(std::ceil(s * H + c * W)));
            t->rot_height = std::max<std::uint32_t>(1, ocr_pixel_count(std::ceil(c * H + s * W)));
        }
        // Measured on the unturned picture, so the filled corners do not enter the histogram.
        t->stretch = estimate_stretch(picture, t->gain, t->offset);
    }
    t->scale = choose_ocr_scale(t->rot_width, t->rot_height, limit, line_height);
    auto rendered = render(picture, *t);
    if (!rendered) {
        // A failed rendering falls back to the original picture. It needs a fresh transform,
        // because the planned one describes an image that was never made and would misplace every
        // recognised point.
        auto identity = std::make_shared<OcrTransform>();
        identity->src_width = identity->rot_width = picture->width();
        identity->src_height = identity->rot_height = picture->height();
        return {picture, identity, std::nullopt};
    }
    auto prep = ocr_prep_text(*t);
    return {*rendered, std::move(t), std::move(prep)};
}

}  // namespace vistelo

/*
 * Stamps a text or logo watermark onto an RGBA canvas, tiled or at one of nine anchors. A logo
 * takes precedence over text; it is scaled, faded and rotated, then blended in. Text is rendered
 * through FreeType: a single unrotated line goes straight onto the canvas, while tiled or rotated
 * text is first drawn into a transparent bitmap of its own and then blended. Positions may lie
 * partly or wholly outside the canvas, because both drawing and blending clip.
 */
#include "core/src/watermark.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "base/text.h"
#include "core/src/image_loader/codecs.h"
#include "core/src/image_ops/convert.h"
#include "core/src/image_ops/resize.h"

namespace vistelo {

namespace {

// In pixels, between the mark and the canvas edge at the outer anchors.
constexpr std::int64_t kMargin = 20;
constexpr std::int64_t kTileGap = 80;
// In degrees; below this the extra bitmap and resampling of a rotation are skipped.
constexpr float kNoRotation = 0.01f;

bool rotated(float degrees) { return std::fabs(degrees) >= kNoRotation; }

// Code points of UTF-8 text; a malformed byte counts as one character of its own.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int len = c < 0x80         ? 1
                        : (c >> 5) == 6  ? 2
                        : (c >> 4) == 14 ? 3
                        : (c >> 3) == 30 ? 4
                                         : 1;
        // A sequence cut off by the end of the text is taken byte by byte, which also keeps text[i
        // + k] below in range.
        if (len == 1 || i + static_cast<std::size_t>(len) > text.size()) {
            out.push_back(c);
            ++i;
            continue;
        }
        // The mask strips the length bits from the lead byte. For C3 A9, len is 2 and the mask
        // 0x1F, leaving 3; 3 << 6 | 0x29 gives U+00E9.
        char32_t cp = c & (0x7F >> len);
        for (int k = 1; k < len; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

std::int64_t sat_sub(std::int64_t a, std::int64_t b) { return a > b ? a - b : 0; }

// Moves old towards value by the share c: 200 towards 100 with c = 0.25 gives 175.
std::uint8_t mix(std::uint8_t old, std::uint8_t value, float c) {
    return static_cast<std::uint8_t>(std::lround((1.0f - c) * old + c * value));
}

Result<std::shared_ptr<ImageBuffer>> new_rgba(std::uint32_t w, std::uint32_t h) {
    // Checked before allocating, as the size can come from the user's font size or logo scale.
    TRY_VOID(codec::check_decode_limit(w, h, ColorType::Rgba8));
    auto img = TRY(ImageBuffer::create(ColorType::Rgba8, w, h));
    // All zero is transparent black, which composite_over skips wherever nothing was drawn.
    std::memset(img->data(), 0, img->size_bytes());
    return img;
}

FT_Library freetype() {
    // Initialised once, on first use, and kept until the process ends. A failed initialisation is
    // remembered as null and not tried again.
    static FT_Library library = [] {
        FT_Library lib = nullptr;
        if (FT_Init_FreeType(&lib) != 0) return static_cast<FT_Library>(nullptr);
        return lib;
    }();
    return library;
}

}  // namespace

// Accepts RRGGBB or RRGGBBAA after any number of '#' signs; other input gives a default
// WatermarkColor. "#FF8000" becomes 255, 128, 0.
WatermarkColor parse_watermark_color(std::string_view color) {
    while (!color.empty() && color.front() == '#') color.remove_prefix(1);
    for (unsigned char c : color)
        if (c >= 0x80) return {};
    if (color.size() != 6 && color.size() != 8) return {};
    std::uint8_t parts[4] = {};
    // An alpha pair is parsed as well, so bad digits there reject the whole colour, although its
    // value is not returned.
    for (std::size_t i = 0; i < color.size() / 2; ++i) {
        std::string_view pair = color.substr(i * 2, 2);
        // A plus sign may stand for the first digit: "+f" reads as 15.
        if (pair.front() == '+') pair.remove_prefix(1);
        if (pair.empty()) return {};
        unsigned v = 0;
        for (char ch : pair) {
            const int d = ch >= '0' && ch <= '9'   ? ch - '0'
                          : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                          : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                   : -1;
            if (d < 0) return {};
            v = v * 16 + static_cast<unsigned>(d);
        }
        parts[i] = static_cast<std::uint8_t>(v);
    }
    return {parts[0], parts[1], parts[2]};
}

// The index is row * 3 + column, which the two anchor functions take apart again: "middle-left" is
// 3, so row 1, column 0. Unknown names fall back to 8, the bottom right.
int watermark_anchor(std::string_view position) {
    static constexpr std::string_view kNames[] = {"top-left",    "top-center",    "top-right",
                                                  "middle-left", "center",        "middle-right",
                                                  "bottom-left", "bottom-center", "bottom-right"};
    if (position == "middle-center") return 4;
    for (int i = 0; i < 9; ++i)
        if (kNames[i] == position) return i;
    return 8;
}

std::uint8_t watermark_text_alpha(float opacity) {
    // The fraction is cut off, so an opacity of 0.5 gives 127. The argument order of std::max also
    // turns a NaN into 0.
    const float v = std::min(255.0f, std::max(0.0f, opacity * 255.0f));
    return static_cast<std::uint8_t>(v);
}

// On a canvas 1000 wide, text 200 wide gets x = 20, 400 or 780. Text too large for the canvas
// stops at 0 for the centre and far anchors, so its beginning stays visible.
MarkPoint text_anchor_point(int anchor, std::uint32_t W, std::uint32_t H, std::uint32_t w,
                            std::uint32_t h) {
    const std::int64_t centre_x = sat_sub(W, w) / 2, centre_y = sat_sub(H, h) / 2;
    const std::int64_t right = sat_sub(W, std::int64_t{w} + kMargin);
    const std::int64_t bottom = sat_sub(H, std::int64_t{h} + kMargin);
    const std::int64_t xs[3] = {kMargin, centre_x, right};
    const std::int64_t ys[3] = {kMargin, centre_y, bottom};
    return {xs[anchor % 3], ys[anchor / 3]};
}

// Unlike text, an oversized logo may start at a negative point, so a centred one is cut equally on
// both sides: 140 wide on 100 gives x = -20.
MarkPoint logo_anchor_point(int anchor, std::uint32_t W, std::uint32_t H, std::uint32_t w,
                            std::uint32_t h) {
    const std::int64_t dw = std::int64_t{W} - w, dh = std::int64_t{H} - h;
    const std::int64_t xs[3] = {kMargin, dw / 2, dw - kMargin};
    const std::int64_t ys[3] = {kMargin, dh / 2, dh - kMargin};
    return {xs[anchor % 3], ys[anchor / 3]};
}

// Starts half a mark outside the canvas and shifts odd rows by half a mark. With W = 500 and w =
// 100 the step is 180: even rows start at -50, 130, 310 and 490, odd rows at 0, 180, 360 and 540.
// The last of these lies outside and is clipped when drawn. The gap keeps both steps positive, so
// the loops end even for an empty mark.
std::vector<MarkPoint> tile_points(std::uint32_t W, std::uint32_t H, std::uint32_t w,
                                   std::uint32_t h) {
    std::vector<MarkPoint> out;
    const std::int64_t step_x = std::int64_t{w} + kTileGap, step_y = std::int64_t{h} + kTileGap;
    for (std::int64_t r = 0; r * step_y < std::int64_t{H} + h; ++r) {
        const std::int64_t s = r % 2 == 0 ? 0 : w / 2;
        for (std::int64_t k = 0; s + k * step_x < std::int64_t{W} + w; ++k)
            out.push_back({s + k * step_x - w / 2, r * step_y - h / 2});
    }
    return out;
}

struct WatermarkFont::Face {
    FT_Face face = nullptr;
    // A face is not safe for use from two threads at once; several commands may draw together.
    mutable std::mutex mutex;
    ~Face() {
        if (face) FT_Done_Face(face);
    }
    // Sizes the face so that ascent to descent spans `size` pixels.
    bool set_size(std::uint32_t size) const {
        FT_Size_RequestRec req{};
        req.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
        // FreeType counts in 1/64 pixel, so 32 pixels are requested as 2048. The width left at
        // zero follows the height.
        req.height = static_cast<FT_Long>(size) * 64;
        return FT_Request_Size(face, &req) == 0;
    }
};

WatermarkFont::WatermarkFont(std::unique_ptr<Face> face) : face_(std::move(face)) {}
// The special members are defined here because destroying the unique_ptr needs the complete Face
// type.
WatermarkFont::WatermarkFont(WatermarkFont&&) noexcept = default;
WatermarkFont& WatermarkFont::operator=(WatermarkFont&&) noexcept = default;
WatermarkFont::~WatermarkFont() = default;

std::optional<WatermarkFont> WatermarkFont::load(const std::string& path, int face_index) {
    // Opening a face changes the shared library object, so loads run one at a time.
    static std::mutex library_mutex;
    std::lock_guard lock(library_mutex);
    FT_Library lib = freetype();
    if (!lib) return std::nullopt;
    auto face = std::make_unique<Face>();
    if (FT_New_Face(lib, path.c_str(), face_index, &face->face) != 0) {
        face->face = nullptr;
        return std::nullopt;
    }
    // Fonts with bitmap strikes only cannot be set to an arbitrary size. The unique_ptr closes the
    // face on this return.
    if (!FT_IS_SCALABLE(face->face)) return std::nullopt;
    return WatermarkFont(std::move(face));
}

// Estimates the width used to place the text. It holds the face's lock because setting the size
// and loading glyphs change the face.
std::uint32_t WatermarkFont::measure(std::string_view text, std::uint32_t size) const {
    std::lock_guard lock(face_->mutex);
    const bool sized = size > 0 && face_->set_size(size);
    double sum = 0;
    for (char32_t cp : code_points(text)) {
        double box = 0;
        if (sized && FT_Load_Char(face_->face, cp, FT_LOAD_NO_HINTING) == 0) {
            const auto& m = face_->face->glyph->metrics;
            // Advance plus left bearing, in 1/64 pixel: 640 and 64 give 11 pixels.
            box = (m.horiAdvance + m.horiBearingX) / 64.0;
        }
        // A character that cannot be loaded or has no positive width counts as 0.6 of the font
        // size, 30 pixels at size 50.
        sum += box > 0 ? box : 0.6 * size;
    }
    // The cap keeps the conversion in range for very long text; the fraction is dropped.
    return static_cast<std::uint32_t>(std::min(sum, 4294967295.0));
}

void WatermarkFont::draw(ImageBuffer& rgba, std::string_view text, std::uint32_t size,
                         std::int64_t x, std::int64_t y, WatermarkColor color,
                         std::uint8_t alpha) const {
    if (size == 0 || rgba.type() != ColorType::Rgba8) return;
    std::lock_guard lock(face_->mutex);
    if (!face_->set_size(size)) return;
    FT_Face face = face_->face;
    // The caller's y is the top of the line, while FreeType places glyphs from the baseline, which
    // lies one ascender lower.
    const std::int64_t baseline = y + (face->size->metrics.ascender >> 6);
    double pen = static_cast<double>(x);
    const std::uint8_t colour[4] = {color.r, color.g, color.b, alpha};
    for (char32_t cp : code_points(text)) {
        // A glyph that cannot be rendered is left out and the pen stays where it is.
        if (FT_Load_Char(face, cp, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0) continue;
        const FT_GlyphSlot g = face->glyph;
        const FT_Bitmap& bm = g->bitmap;
        const std::int64_t left = static_cast<std::int64_t>(std::floor(pen)) + g->bitmap_left;
        // bitmap_top counts upwards from the baseline, hence the subtraction.
        const std::int64_t top = baseline - g->bitmap_top;
        // Glyphs in other pixel formats are not drawn, but the pen still moves past them.
        if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
            for (unsigned r = 0; r < bm.rows; ++r) {
                const std::int64_t py = top + r;
                if (py < 0 || py >= rgba.height()) continue;
                std::uint8_t* row = rgba.row(static_cast<std::uint32_t>(py));
                // The signed cast matters because FreeType's pitch may be negative.
                const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
                for (unsigned c = 0; c < bm.width; ++c) {
                    const std::int64_t px = left + c;
                    if (px < 0 || px >= rgba.width() || src[c] == 0) continue;
                    const float cov = std::clamp(src[c] / 255.0f, 0.0f, 1.0f);
                    std::uint8_t* p = row + px * 4;
                    // Alpha is mixed like the colours, so a fully covered pixel ends as exactly
                    // the given colour and alpha.
                    for (int k = 0; k < 4; ++k) p[k] = mix(p[k], colour[k], cov);
                }
            }
        }
        // The pen keeps its fraction and is rounded down per glyph only, so rounding errors do not
        // add up along the line.
        pen += g->advance.x / 64.0;
    }
}

Result<std::shared_ptr<ImageBuffer>> to_rgba8_canvas(const DecodedImage& picture) {
    TRY_VOID(codec::check_decode_limit(picture->width(), picture->height(), ColorType::Rgba8));
    return rgba8_region(picture, 0, 0, picture->width(), picture->height());
}

// Turns clockwise around the centre for positive degrees. The result has the size of the source,
// so whatever turns past the edge is cut; callers that must keep it add padding first.
Result<std::shared_ptr<ImageBuffer>> rotate_rgba(const ImageBuffer& src, float degrees) {
    const std::uint32_t w = src.width(), h = src.height();
    auto out = TRY(new_rgba(w, h));
    const float angle = degrees * 0.017453292f;
    const float cs = std::cos(angle), sn = std::sin(angle);
    const float cx = w * 0.5f, cy = h * 0.5f;
    // Pixels outside the source read as transparent, which softens the border of the turned
    // picture.
    auto at = [&](std::int64_t x, std::int64_t y, int k) -> float {
        if (x < 0 || y < 0 || x >= w || y >= h) return 0.0f;
        return src.row(static_cast<std::uint32_t>(y))[x * 4 + k];
    };
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* o = out->row(y);
        for (std::uint32_t x = 0; x < w; ++x, o += 4) {
            // The source point that lands on this pixel's centre.
            const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
            // This is the inverse rotation: at 90 degrees a pixel right of the centre reads from
            // above it. The half-pixel offsets make angle 0 map each pixel to itself.
            const float sx = cs * dx + sn * dy + cx - 0.5f;
            const float sy = -sn * dx + cs * dy + cy - 0.5f;
            const float fx = std::floor(sx), fy = std::floor(sy);
            // Too far out for any of the four neighbours to lie in the source; the pixel stays
            // transparent.
            if (fx < -1 || fy < -1 || fx > w || fy > h) continue;
            const auto x0 = static_cast<std::int64_t>(fx), y0 = static_cast<std::int64_t>(fy);
            const float ax = sx - fx, ay = sy - fy;
            for (int k = 0; k < 4; ++k) {
                // Bilinear blend: with ax = 0.25, neighbours 100 and 200 give 125. The two rows
                // are then blended by ay.
                const float top = at(x0, y0, k) * (1 - ax) + at(x0 + 1, y0, k) * ax;
                const float bot = at(x0, y0 + 1, k) * (1 - ax) + at(x0 + 1, y0 + 1, k) * ax;
                o[k] = static_cast<std::uint8_t>(std::lround(top * (1 - ay) + bot * ay));
            }
        }
    }
    return out;
}

void composite_over(ImageBuffer& dst, const ImageBuffer& src, std::int64_t x, std::int64_t y) {
    // Clips to the overlap: x = -30 with a source 100 wide on a canvas 50 wide covers columns 0 to
    // 49, reading the source from column 30.
    const std::int64_t x0 = std::max<std::int64_t>(0, x), y0 = std::max<std::int64_t>(0, y);
    const std::int64_t x1 = std::min<std::int64_t>(dst.width(), x + src.width());
    const std::int64_t y1 = std::min<std::int64_t>(dst.height(), y + src.height());
    for (std::int64_t py = y0; py < y1; ++py) {
        const std::uint8_t* s = src.row(static_cast<std::uint32_t>(py - y)) + (x0 - x) * 4;
        std::uint8_t* d = dst.row(static_cast<std::uint32_t>(py)) + x0 * 4;
        for (std::int64_t px = x0; px < x1; ++px, s += 4, d += 4) {
            const float sa = s[3] / 255.0f;
            // Skipping transparent source pixels also keeps oa above zero for the division below.
            if (sa <= 0) continue;
            const float da = d[3] / 255.0f;
            const float oa = sa + da * (1 - sa);
            // Colours are stored without alpha multiplied in, so each is weighted by its alpha and
            // divided by the result's. 200 at alpha 128 over an opaque 100 gives 150, and the
            // alpha stays 255.
            for (int k = 0; k < 3; ++k)
                d[k] =
                    static_cast<std::uint8_t>(std::lround((s[k] * sa + d[k] * da * (1 - sa)) / oa));
            d[3] = static_cast<std::uint8_t>(std::lround(oa * 255.0f));
        }
    }
}

Result<std::shared_ptr<ImageBuffer>> prepare_logo(const DecodedImage& logo, std::uint32_t width,
                                                  float opacity, float rotation) {
    // A logo without pixels becomes one transparent pixel, which avoids dividing by zero below.
    if (logo->width() == 0 || logo->height() == 0) return new_rgba(1, 1);
    const std::uint32_t w = std::max(width, 1u);
    const double ratio = static_cast<double>(w) / logo->width() * logo->height();
    // At least one row, however flat the logo; a 400x300 logo at width 200 gets height 150.
    const auto h = static_cast<std::uint32_t>(std::clamp(std::round(ratio), 1.0, 4294967295.0));
    TRY_VOID(codec::check_decode_limit(w, h, ColorType::Rgba8));
    DecodedImage rgba = TRY(to_rgba8_canvas(logo));
    DecodedImage scaled = TRY(resize(rgba, w, h, ResizeFilter::Lanczos3));
    // The pixels move to a separate buffer because the fading below changes them in place.
    auto out = TRY(ImageBuffer::create(ColorType::Rgba8, w, h));
    std::memcpy(out->data(), scaled->data(), out->size_bytes());
    // Opacity multiplies the logo's own alpha: 200 at 0.5 becomes 100, and transparent parts stay
    // transparent.
    const float o = std::clamp(opacity, 0.0f, 1.0f);
    if (o < 1)
        for (std::size_t i = 3; i < out->size_bytes(); i += 4)
            out->data()[i] = static_cast<std::uint8_t>(
                std::clamp<long>(std::lround(out->data()[i] * o), 0, 255));
    // Done last and without padding, so the corners of a rotated logo that leave its rectangle are
    // cut.
    if (rotated(rotation)) return rotate_rgba(*out, rotation);
    return out;
}

Result<void> stamp_watermark(ImageBuffer& canvas, const WatermarkSpec& spec,
                             const WatermarkFont* font, const DecodedImage* logo) {
    const std::uint32_t W = canvas.width(), H = canvas.height();
    const int anchor = watermark_anchor(spec.position);
    if (logo) {
        // A percentage of the canvas width: 20 on a canvas 1000 wide gives a logo 200 wide,
        // whatever its own size.
        const float p = std::clamp(spec.logo_scale, 1.0f, 100.0f);
        const double width = std::max(1.0, std::round(p * W / 100.0));
        auto mark =
            TRY(prepare_logo(*logo, static_cast<std::uint32_t>(std::min(width, 4294967295.0)),
                             spec.opacity, spec.rotation));
        if (spec.tiled) {
            for (const MarkPoint& at : tile_points(W, H, mark->width(), mark->height()))
                composite_over(canvas, *mark, at.x, at.y);
        } else {
            const MarkPoint at = logo_anchor_point(anchor, W, H, mark->width(), mark->height());
            composite_over(canvas, *mark, at.x, at.y);
        }
        return ok();
    }
    // With neither logo nor font this succeeds and leaves the canvas unchanged.
    if (!font) return ok();
    const WatermarkColor color = parse_watermark_color(spec.color);
    const std::uint8_t alpha = watermark_text_alpha(spec.opacity);
    const std::uint32_t fs = spec.font_size;
    if (spec.tiled) {
        // The tile is sized from the character count, not measured: 10 characters at size 40 give
        // 300x70. The caps leave room for the added 20 and 10 within 32 bits.
        const double n = static_cast<double>(code_points(spec.text).size());
        const auto w = static_cast<std::uint32_t>(std::min(n * fs * 0.7, 4294967275.0)) + 20;
        const auto h = static_cast<std::uint32_t>(std::min(fs * 1.5, 4294967285.0)) + 10;
        auto mark = TRY(new_rgba(w, h));
        font->draw(*mark, spec.text, fs, 5, 5, color, alpha);
        if (rotated(spec.rotation)) mark = TRY(rotate_rgba(*mark, spec.rotation));
        for (const MarkPoint& at : tile_points(W, H, mark->width(), mark->height()))
            composite_over(canvas, *mark, at.x, at.y);
        return ok();
    }
    const std::uint32_t w = font->measure(spec.text, fs);
    const auto h = static_cast<std::uint32_t>(std::min(1.3 * fs, 4294967295.0));
    const MarkPoint at = text_anchor_point(anchor, W, H, w, h);
    if (!rotated(spec.rotation)) {
        font->draw(canvas, spec.text, fs, at.x, at.y, color, alpha);
        return ok();
    }
    // Since rotate_rgba keeps the bitmap's size, two font sizes of padding on each side give the
    // text room to turn. Text 200 wide at size 40 gets a box of 380x232. The sums are 64-bit, so
    // they cannot wrap before the check.
    const std::uint64_t pad = static_cast<std::uint64_t>(2.0 * fs);
    const std::uint64_t bw = w + 2 * pad + 20, bh = h + 2 * pad + 20;
    if (bw > 0xFFFFFFFFu || bh > 0xFFFFFFFFu)
        return fail(format_text("水印尺寸过大: {}x{}", bw, bh));
    auto box = TRY(new_rgba(static_cast<std::uint32_t>(bw), static_cast<std::uint32_t>(bh)));
    font->draw(*box, spec.text, fs, static_cast<std::int64_t>(pad) + 10,
               static_cast<std::int64_t>(pad) + 10, color, alpha);
    box = TRY(rotate_rgba(*box, spec.rotation));
    // Centres the box where the unrotated text would have been centred: at.x = 780 with the sizes
    // above gives 690. Near the left or top the result would be negative and is raised to 0, which
    // shifts the text inwards.
    const std::int64_t x = std::max<std::int64_t>(0, at.x + w / 2 - box->width() / 2);
    const std::int64_t y = std::max<std::int64_t>(0, at.y + h / 2 - box->height() / 2);
    composite_over(canvas, *box, x, y);
    return ok();
}

}  // namespace vistelo

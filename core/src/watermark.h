// Stamping a mark on a picture: a line of text drawn with an outline font, or a logo picture, at
// one of nine anchors with a 20-pixel margin or repeated in a staggered grid, optionally rotated
// and translucent. The font file is an argument; finding one is the caller's business.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/src/decoded_image.h"

namespace vistelo {

struct WatermarkColor {
    std::uint8_t r = 255, g = 255, b = 255;
    friend bool operator==(const WatermarkColor&, const WatermarkColor&) = default;
};

// "#RRGGBB" (any number of leading "#", an 8-digit form's last pair read but unused); white for
// anything else.
WatermarkColor parse_watermark_color(std::string_view color);

// The anchor index 0..8 (top-left to bottom-right, row by row) of a position name; 8 for any
// name it does not know.
int watermark_anchor(std::string_view position);

// trunc(clamp(opacity × 255, 0, 255)).
std::uint8_t watermark_text_alpha(float opacity);

struct MarkPoint {
    std::int64_t x = 0, y = 0;
    friend bool operator==(const MarkPoint&, const MarkPoint&) = default;
};

// Where a w × h text box goes on a W × H canvas: every subtraction saturates at 0.
MarkPoint text_anchor_point(int anchor, std::uint32_t W, std::uint32_t H, std::uint32_t w,
                            std::uint32_t h);
// Where a w × h logo goes: signed, so a logo larger than the canvas is clipped.
MarkPoint logo_anchor_point(int anchor, std::uint32_t W, std::uint32_t H, std::uint32_t w,
                            std::uint32_t h);
// The top-left corners of the tiles of a w × h mark over a W × H canvas: 80 pixels apart, the
// first centred on the canvas's corner, odd rows shifted right by half a tile.
std::vector<MarkPoint> tile_points(std::uint32_t W, std::uint32_t H, std::uint32_t w,
                                   std::uint32_t h);

// One face of an outline font file (a collection holds several; `face_index` picks one).
class WatermarkFont {
  public:
    static std::optional<WatermarkFont> load(const std::string& path, int face_index);
    WatermarkFont(WatermarkFont&&) noexcept;
    WatermarkFont& operator=(WatermarkFont&&) noexcept;
    ~WatermarkFont();

    // The width of the text's line box at `size` pixels (ascent to descent): the sum over its
    // characters of advance plus left side bearing, 0.6 × size for a character without width.
    std::uint32_t measure(std::string_view text, std::uint32_t size) const;

    // Draws the text with the top-left corner of its line box at (x, y): each covered pixel
    // becomes (1 − c) × old + c × (colour, alpha) on all four channels, c the glyph's coverage.
    void draw(ImageBuffer& rgba, std::string_view text, std::uint32_t size, std::int64_t x,
              std::int64_t y, WatermarkColor color, std::uint8_t alpha) const;

  private:
    struct Face;
    explicit WatermarkFont(std::unique_ptr<Face> face);
    std::unique_ptr<Face> face_;
};

// The picture as 8-bit RGBA (16-bit samples rounded, floats clamped, grey spread).
Result<std::shared_ptr<ImageBuffer>> to_rgba8_canvas(const DecodedImage& picture);

// Turns an RGBA image about its centre by `degrees`, keeping its size, sampling bilinearly and
// filling what nothing covers with transparent black.
Result<std::shared_ptr<ImageBuffer>> rotate_rgba(const ImageBuffer& src, float degrees);

// Source-over of straight-alpha `src` onto `dst` with src's top-left at (x, y), clipped.
void composite_over(ImageBuffer& dst, const ImageBuffer& src, std::int64_t x, std::int64_t y);

// The logo scaled to `width` (height keeping its ratio, Lanczos3), alpha times the clamped
// opacity, rotated unless the rotation is below 0.01 degrees.
Result<std::shared_ptr<ImageBuffer>> prepare_logo(const DecodedImage& logo, std::uint32_t width,
                                                  float opacity, float rotation);

struct WatermarkSpec {
    std::string text;
    std::uint32_t font_size = 36;
    float opacity = 1;
    std::string color;
    std::string position;
    float rotation = 0;
    bool tiled = false;
    float logo_scale = 25;  // percent of the picture's width
};

// Stamps the mark on an RGBA canvas: the logo when one is given, otherwise the text with `font`
// (nothing is drawn without a font).
Result<void> stamp_watermark(ImageBuffer& canvas, const WatermarkSpec& spec,
                             const WatermarkFont* font, const DecodedImage* logo);

}  // namespace vistelo

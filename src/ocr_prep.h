// Preparing a picture for text recognition: straightening a skewed page, stretching a flat
// contrast and resampling so the long side respects the engine's limit and small text comes out
// about 32 pixels tall. The analysis runs on reduced copies; only the rendering touches the
// full-size picture.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/src/decoded_image.h"

namespace vistelo {

// Maps points between the picture given (the cropped picture) and the prepared picture.
struct OcrTransform {
    std::uint32_t src_width = 0, src_height = 0;
    double angle = 0;  // radians; 0: not rotated
    std::uint32_t rot_width = 0, rot_height = 0;
    double scale = 1;
    bool stretch = false;
    float gain = 1, offset = 0;
};

struct OcrPoint {
    double x = 0, y = 0;
};

struct OcrBoxF {
    double x = 0, y = 0, w = 0, h = 0;
};

// A float as a pixel count: clamped to 0..4294967295 (NaN to 0), then truncated.
std::uint32_t ocr_pixel_count(double v);

OcrPoint ocr_forward(const OcrTransform& t, OcrPoint p);  // given picture -> prepared picture
OcrPoint ocr_back(const OcrTransform& t, OcrPoint p);     // prepared picture -> given picture
// A box of the given picture carried into the prepared one: only its centre is rotated.
OcrBoxF ocr_forward_box(const OcrTransform& t, const OcrBoxF& b);

struct PreparedOcrImage {
    DecodedImage image;  // 8-bit RGBA
    std::shared_ptr<const OcrTransform> transform;
    std::optional<std::string> prep;  // what was done, for the page ("拉直+1.5° 缩放1.50x")
};

// `picture` must be 8-bit RGBA with both sides at least 1; `limit` is the engine's long-side
// limit in pixels. Never fails: should memory run out while rendering, the unchanged picture goes
// to the engine with an identity transform.
PreparedOcrImage prepare_ocr_image(const DecodedImage& picture, std::uint32_t limit, bool enhance);

// ---- the steps, for tests ------------------------------------------------------------------

// The Otsu threshold of a 256-level histogram; of several equally good levels, the middle one.
std::uint32_t otsu_threshold(const std::uint64_t (&histogram)[256]);

// 1 for ink, 0 for background, row by row.
struct InkMap {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> ink;
};

// The deskew angle in degrees found on an ink map (0 when the page is not to be rotated);
// `near_ratio` is the share of pixels whose grey lies within 10 levels of the threshold.
double find_skew_degrees(const InkMap& map, double near_ratio);

// The final resampling factor for a (rotated) picture of rot_w x rot_h under `limit`, with the
// estimated text line height in pixels of the given picture when there is one.
double choose_ocr_scale(std::uint32_t rot_w, std::uint32_t rot_h, std::uint32_t limit,
                        std::optional<double> line_height);

// The description of a transform, or none when nothing was done.
std::optional<std::string> ocr_prep_text(const OcrTransform& t);

}  // namespace vistelo

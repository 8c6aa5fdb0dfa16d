// Text recognition: one run on one image file, from the engine choice through cropping,
// preparation and recognition to lines and words in pixels of the whole decoded image, and the
// cache of the last run that table recognition reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/src/decoded_image.h"
#include "platform/text_recognizer.h"
#include "src/ocr_plugin.h"
#include "src/ocr_prep.h"
#include "src/settings/record.h"

namespace vistelo {

// A region as fractions of the decoded image; values outside 0..1 are clamped into it.
struct OcrRegion {
    double x = 0, y = 0, w = 0, h = 0;
};

struct OcrWord {
    std::string text;
    double x = 0, y = 0, w = 0, h = 0;
};

struct OcrLine {
    std::string text;
    double x = 0, y = 0, w = 0, h = 0;
    std::optional<double> score;  // plug-in engines only
    std::vector<OcrWord> words;   // the system engine only
};

struct OcrResult {
    std::string lang;
    std::string engine;  // "system" or the plug-in's id
    std::optional<std::string> fallback;
    std::optional<std::string> prep;
    std::uint32_t width = 0, height = 0;
    std::vector<OcrLine> lines;
    std::uint64_t table_token = 0;
};

// The reply form: optional keys left out when absent; no `tables` (computed on demand).
nlohmann::ordered_json ocr_result_json(const OcrResult& r);

// The engine the settings select: the system engine with `ocr_lang`, or an installed plug-in.
struct OcrEngineChoice {
    std::optional<OcrPlugin> plugin;  // none: the system engine
    std::optional<std::string> lang;
};
OcrEngineChoice select_ocr_engine(const AppSettings& settings);

// One recognition run (see the file comment). Blocking; safe to run several at once.
Result<OcrResult> run_ocr(const std::string& path, const std::optional<OcrRegion>& region,
                          const AppSettings& settings, TextRecognizer& system_engine);

// Spaces between two CJK characters dropped, then the ends trimmed.
std::string join_ocr_words(std::string_view text);
bool is_cjk(char32_t ch);

// The pixel rectangle a region selects in a W x H picture: at least 8 x 8 where the picture
// allows, moved left or up to fit near the right or bottom edge.
struct CropRect {
    std::uint32_t left = 0, top = 0, width = 0, height = 0;
    friend bool operator==(const CropRect&, const CropRect&) = default;
};
CropRect ocr_crop_rect(std::uint32_t W, std::uint32_t H, const OcrRegion& region);

// An 8-bit RGBA copy of a rectangle (inside the picture) of a picture of any colour type.
Result<DecodedImage> crop_rgba8(const DecodedImage& src, const CropRect& r);

// 8-bit RGB composited over white, as the system engine takes it: each colour becomes
// (c * A + (255 - A) * 255) / 255.
std::vector<std::uint8_t> rgba_over_white(const DecodedImage& rgba);

// ---- the cache of the last successful run ---------------------------------------------------

struct OcrBox {
    std::string text;
    double x = 0, y = 0, w = 0, h = 0;  // pixels of the prepared picture
};

struct OcrCacheContent {
    std::vector<OcrBox> boxes;
    DecodedImage image;  // the prepared picture the engine was given
    std::shared_ptr<const OcrTransform> transform;
    std::uint32_t crop_x = 0, crop_y = 0;
    std::uint64_t token = 0;

    // A point of the prepared picture in pixels of the whole decoded image.
    OcrPoint to_original(OcrPoint p) const;
};

// The table boxes of one line of the system engine, in its pixels: the line cut where two words
// stand further apart than about a word's height (the engine reads a table row as one line), and
// without the words that are only a ruled line read as "|".
std::vector<OcrBox> ocr_line_pieces(const std::vector<RecognizedWord>& words);

// Runs `fn` under the cache's lock with its content (none before the first successful run).
void with_ocr_cache(const std::function<void(const std::optional<OcrCacheContent>&)>& fn);

}  // namespace vistelo

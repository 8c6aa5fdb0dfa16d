/*
 * Turns one image file into recognised text with positions, and keeps the last run for table
 * recognition. run_ocr chooses the engine, decodes and crops the picture, prepares it, and hands
 * it to the system engine or a plug-in. Three pixel spaces meet here: the whole decoded image, the
 * crop, and the prepared picture; the transform and the crop offset lead from the last back to the
 * first. Results are given in whole-image pixels, cached boxes in prepared pixels. Each run that
 * succeeds replaces the cache under its mutex and hands out the same token in its result.
 */
#include "src/ocr.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "base/text.h"
#include "core/src/image_loader.h"
#include "core/src/image_ops/convert.h"
#include "src/ocr_system.h"
#include "src/paths.h"

namespace vistelo {

namespace {

// Size limits passed to prepare_ocr_image; the second applies when a plug-in's descriptor leaves
// input_max_dim at 0.
constexpr std::uint32_t kSystemLimit = 2200;
constexpr std::uint32_t kPluginDefaultLimit = 1600;

// Decodes one UTF-8 character at `i`, advancing it; invalid bytes stand for themselves.
char32_t next_char(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The leading bits give the length: 110 means two bytes, 1110 three, 11110 four. E4 B8 AD is
    // three long: 0x4, then 0x138, then 0x4E2D.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is taken as one byte, so nothing is read past the
    // end and the index still advances.
    if (i + len > s.size()) len = 1;
    char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return c;
}

}  // namespace

Result<DecodedImage> crop_rgba8(const DecodedImage& src, const CropRect& r) {
    return DecodedImage(TRY(rgba8_region(src, r.left, r.top, r.width, r.height)));
}

namespace {

struct OcrCacheSlot {
    std::mutex mutex;
    std::optional<OcrCacheContent> content;
};

OcrCacheSlot& cache() {
    // Never freed, so a thread still working while the program exits finds a live mutex.
    static auto* c = new OcrCacheSlot;
    return *c;
}

// Starts at 1, which keeps 0, the default token, from naming a run.
std::atomic<std::uint64_t> run_counter{1};

// The box spanned by two mapped corners.
void set_box(double& x, double& y, double& w, double& h, OcrPoint a, OcrPoint b) {
    // The first corner is used as the origin unchanged; only the extent is forced to be
    // non-negative.
    x = a.x;
    y = a.y;
    w = std::abs(b.x - a.x);
    h = std::abs(b.y - a.y);
}

}  // namespace

bool is_cjk(char32_t c) {
    // Covers CJK punctuation with the ideographic space, kana, ideographs and full-width forms.
    // Hangul syllables are outside, so spaces between Korean words survive join_ocr_words.
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x30FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

std::string join_ocr_words(std::string_view text) {
    struct Piece {
        char32_t c;
        // A view into the caller's text, which keeps invalid bytes exactly as they came.
        std::string_view bytes;
    };
    std::vector<Piece> chars;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        char32_t c = next_char(text, i);
        chars.push_back({c, text.substr(start, i - start)});
    }
    std::vector<const Piece*> kept;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i].c;
        const bool gap = c == '\t' || c == ' ' || c == 0xA0;
        // The neighbours are looked up in the full list, not among the kept pieces. "中 文" loses
        // its space, "中 a" keeps it, and of two spaces in a row both stay, for each has a space
        // beside it.
        if (gap && i > 0 && i + 1 < chars.size() && is_cjk(chars[i - 1].c) &&
            is_cjk(chars[i + 1].c))
            continue;
        kept.push_back(&chars[i]);
    }
    // Trimming moves two indexes towards each other; a text of nothing but spaces ends with an
    // empty range and gives an empty string.
    std::size_t first = 0, last = kept.size();
    while (first < last && is_unicode_space(kept[first]->c)) ++first;
    while (last > first && is_unicode_space(kept[last - 1]->c)) --last;
    std::string out;
    for (std::size_t i = first; i < last; ++i) out += kept[i]->bytes;
    return out;
}

CropRect ocr_crop_rect(std::uint32_t W, std::uint32_t H, const OcrRegion& region) {
    // NaN is handled first because std::clamp would let it through.
    auto frac = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
    const std::uint32_t x0 = ocr_pixel_count(std::round(frac(region.x) * W));
    const std::uint32_t y0 = ocr_pixel_count(std::round(frac(region.y) * H));
    const std::uint32_t w0 = ocr_pixel_count(std::round(frac(region.w) * W));
    const std::uint32_t h0 = ocr_pixel_count(std::round(frac(region.h) * H));
    CropRect r;
    // Leaves room for 8 pixels to the right of the corner; a picture narrower than that starts at
    // 0.
    r.left = std::min(x0, W >= 8 ? W - 8 : 0);
    r.top = std::min(y0, H >= 8 ? H - 8 : 0);
    // A corner moved left (up) to make room keeps the requested area inside the crop.
    const std::uint64_t want_w = std::max<std::uint64_t>(std::uint64_t(w0) + (x0 - r.left), 8);
    // For the width, with W = 100, x = 0.97 and w = 0.05: x0 is 97 and w0 is 5, left moves to 92,
    // the wanted width grows to 5 + 5 = 10, and the edge of the picture cuts it to 8. The sums are
    // 64-bit so that they cannot overflow.
    const std::uint64_t want_h = std::max<std::uint64_t>(std::uint64_t(h0) + (y0 - r.top), 8);
    r.width = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(W - r.left, want_w)));
    r.height = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(H - r.top, want_h)));
    return r;
}

std::vector<std::uint8_t> rgba_over_white(const DecodedImage& rgba) {
    const std::size_t n = static_cast<std::size_t>(rgba->width()) * rgba->height();
    std::vector<std::uint8_t> out(n * 3);
    const std::uint8_t* p = rgba->data();
    std::uint8_t* q = out.data();
    for (std::size_t i = 0; i < n; ++i, p += 4, q += 3) {
        // A colour of 100 with alpha 51 becomes (5100 + 52020) / 255 = 224; alpha 0 gives plain
        // white whatever the colour was.
        const unsigned a = p[3];
        for (int c = 0; c < 3; ++c)
            q[c] = static_cast<std::uint8_t>((p[c] * a + (255 - a) * 255) / 255);
    }
    return out;
}

OcrEngineChoice select_ocr_engine(const AppSettings& settings) {
    OcrEngineChoice choice;
    choice.lang = settings.ocr_lang;
    const auto& id = settings.ocr_engine;
    // An id that is not found or not installed also leaves plugin empty; run_ocr tells that apart
    // from a chosen system engine and reports the fallback.
    if (id && !id->empty() && *id != "system") choice.plugin = find_ocr_plugin(*id);
    return choice;
}

std::vector<OcrBox> ocr_line_pieces(const std::vector<RecognizedWord>& words) {
    auto is_rule = [](const std::string& text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c == '|'; });
    };
    // Bars are left out, since the height of a ruled line says nothing about the size of the text.
    std::vector<double> heights;
    for (auto& w : words)
        if (!is_rule(w.text)) heights.push_back(w.h);
    if (heights.empty()) return {};
    std::sort(heights.begin(), heights.end());
    // The middle height sets the gap, with 8 pixels as the floor. Heights 20, 20 and 30 give 18: a
    // word starting 20 pixels after the last one opens a new piece, one starting 10 pixels after
    // it joins.
    const double gap = std::max(0.9 * heights[heights.size() / 2], 8.0);

    std::vector<OcrBox> out;
    OcrBox piece;
    // Does nothing while the piece is empty, so it can be called at a bar, at a gap and at the end
    // without adding empty boxes.
    auto close = [&] {
        if (!piece.text.empty())
            out.push_back({join_ocr_words(piece.text), piece.x, piece.y, piece.w, piece.h});
        piece = {};
    };
    for (auto& w : words) {
        // A ruled line read as a bar parts the words on either side of it.
        if (is_rule(w.text)) {
            close();
            continue;
        }
        // Words are expected from left to right; one that overlaps the piece gives a negative
        // distance and joins it.
        if (!piece.text.empty() && w.x - (piece.x + piece.w) >= gap) close();
        if (piece.text.empty()) {
            piece = {w.text, w.x, w.y, w.w, w.h};
            continue;
        }
        // The right and bottom edges are taken before x and y change, because they are computed
        // from the old origin.
        const double x1 = std::max(piece.x + piece.w, w.x + w.w);
        const double y1 = std::max(piece.y + piece.h, w.y + w.h);
        piece.text += " " + w.text;
        piece.x = std::min(piece.x, w.x), piece.y = std::min(piece.y, w.y);
        piece.w = x1 - piece.x, piece.h = y1 - piece.y;
    }
    close();
    return out;
}

OcrPoint OcrCacheContent::to_original(OcrPoint p) const {
    // Needs a transform, which run_ocr sets on everything it caches.
    auto back = ocr_back(*transform, p);
    return {back.x + crop_x, back.y + crop_y};
}

void with_ocr_cache(const std::function<void(const std::optional<OcrCacheContent>&)>& fn) {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    // The lock is held while fn runs, so fn must not call run_ocr or this function again, and must
    // not keep the reference afterwards.
    fn(c.content);
}

Result<OcrResult> run_ocr(const std::string& path, const std::optional<OcrRegion>& region,
                          const AppSettings& settings, TextRecognizer& system_engine) {
    OcrResult result;
    auto choice = select_ocr_engine(settings);
    const auto& wanted = settings.ocr_engine;
    if (wanted && !wanted->empty() && *wanted != "system" && !choice.plugin)
        result.fallback =
            format_text("所选识别引擎 {} 未安装，已回退系统 OCR（可在设置-插件中放置）", *wanted);

    auto decoded = decode_for_display(normalize_drive_path(path));
    if (!decoded) return fail("打开图片失败: " + decoded.error());
    const DecodedImage& image = *decoded;
    const std::uint32_t W = image->width(), H = image->height();
    if (W == 0 || H == 0) return fail("图片尺寸无效");

    // Without a region the whole picture is used.
    CropRect crop{0, 0, W, H};
    if (region) crop = ocr_crop_rect(W, H, *region);
    auto cropped = TRY(crop_rgba8(image, crop));

    std::uint32_t limit = kSystemLimit;
    if (choice.plugin) {
        auto max_dim = choice.plugin->descriptor.engine.input_max_dim;
        limit = max_dim ? max_dim : kPluginDefaultLimit;
    }
    auto prepared = prepare_ocr_image(cropped, limit, ocr_enhance_on(settings));
    const OcrTransform& t = *prepared.transform;
    // The transform leads back into the crop; adding the crop's corner gives whole-image pixels.
    auto to_original = [&](OcrPoint p) {
        auto back = ocr_back(t, p);
        return OcrPoint{back.x + crop.left, back.y + crop.top};
    };

    // The raw lines are kept because the cache needs their words in prepared pixels, before
    // mapping.
    std::optional<std::vector<RecognizedLine>> system_lines;
    if (choice.plugin) {
        const auto& d = choice.plugin->descriptor;
        result.engine = d.id;
        result.lang = d.name.empty() ? d.id : d.name;
        auto records = TRY(recognize_with_plugin(*choice.plugin, prepared.image));
        for (auto& rec : records) {
            OcrLine line;
            line.text = join_ocr_words(rec.text);
            if (line.text.empty()) continue;
            // The four corners may form a tilted shape; the line gets the upright box around them,
            // and the infinities give way to the first point.
            double x1 = INFINITY, y1 = INFINITY, x2 = -INFINITY, y2 = -INFINITY;
            for (auto& pt : rec.points) {
                auto m = to_original({pt[0], pt[1]});
                x1 = std::min(x1, m.x), y1 = std::min(y1, m.y);
                x2 = std::max(x2, m.x), y2 = std::max(y2, m.y);
            }
            line.x = x1, line.y = y1, line.w = x2 - x1, line.h = y2 - y1;
            line.score = rec.score;
            result.lines.push_back(std::move(line));
        }
    } else {
        auto installed = system_engine.installed_languages();
        auto engine = create_system_ocr_engine(choice.lang, installed);
        // Failing here or earlier leaves the cache of the previous run in place.
        if (!engine) return fail(kNoSystemOcrText);
        result.engine = "system";
        result.lang = engine->language.tag;
        auto rgb = rgba_over_white(prepared.image);
        // pixels only points into rgb, so rgb has to live until recognize returns.
        RgbPixels pixels{rgb.data(), prepared.image->width(), prepared.image->height()};
        system_lines = TRY(system_engine.recognize(engine->languages, pixels));
        for (auto& l : *system_lines) {
            OcrLine line;
            line.text = join_ocr_words(l.text);
            double x1 = INFINITY, y1 = INFINITY, x2 = -INFINITY, y2 = -INFINITY;
            for (auto& w : l.words) {
                OcrWord word;
                word.text = w.text;
                set_box(word.x, word.y, word.w, word.h, to_original({w.x, w.y}),
                        to_original({w.x + w.w, w.y + w.h}));
                line.words.push_back(std::move(word));
                // The line's box is gathered in prepared pixels and mapped once after the loop.
                x1 = std::min(x1, w.x), y1 = std::min(y1, w.y);
                x2 = std::max(x2, w.x + w.w), y2 = std::max(y2, w.y + w.h);
            }
            // A line without words keeps its zero box; otherwise the infinities would be mapped.
            if (!l.words.empty())
                set_box(line.x, line.y, line.w, line.h, to_original({x1, y1}),
                        to_original({x2, y2}));
            result.lines.push_back(std::move(line));
        }
    }

    OcrCacheContent content;
    if (system_lines) {
        for (auto& l : *system_lines)
            for (auto& box : ocr_line_pieces(l.words)) content.boxes.push_back(std::move(box));
    } else {
        for (auto& line : result.lines) {
            // These lines are already in whole-image pixels, so the crop offset is taken off again
            // before the forward transform.
            auto b = ocr_forward_box(t, {line.x - crop.left, line.y - crop.top, line.w, line.h});
            content.boxes.push_back({line.text, b.x, b.y, b.w, b.h});
        }
    }
    content.image = prepared.image;
    content.transform = prepared.transform;
    content.crop_x = crop.left;
    content.crop_y = crop.top;
    content.token = run_counter.fetch_add(1);
    result.table_token = content.token;
    {
        // The lock covers only the swap, not the recognition. Of several runs at once, the one
        // that gets here last owns the cache, and the token shows whose content it is.
        auto& c = cache();
        std::lock_guard lock(c.mutex);
        c.content = std::move(content);
    }

    result.prep = prepared.prep;
    result.width = W;
    result.height = H;
    return result;
}

nlohmann::ordered_json ocr_result_json(const OcrResult& r) {
    using oj = nlohmann::ordered_json;
    oj lines = oj::array();
    for (auto& l : r.lines) {
        oj words = oj::array();
        for (auto& w : l.words)
            words.push_back(oj{{"text", w.text}, {"x", w.x}, {"y", w.y}, {"w", w.w}, {"h", w.h}});
        oj line{{"text", l.text}, {"x", l.x}, {"y", l.y}, {"w", l.w}, {"h", l.h}};
        // The score is written only when there is one, while "words" is always there, empty for
        // plug-in lines.
        if (l.score) line["score"] = *l.score;
        line["words"] = std::move(words);
        lines.push_back(std::move(line));
    }
    oj out{{"lang", r.lang}, {"engine", r.engine}};
    if (r.fallback) out["fallback"] = *r.fallback;
    if (r.prep) out["prep"] = *r.prep;
    out["width"] = r.width;
    out["height"] = r.height;
    out["lines"] = std::move(lines);
    out["table_token"] = r.table_token;
    return out;
}

}  // namespace vistelo

// What the page loads for one image and a long-edge bound: the file itself, a downscaled
// preview, a quick preview that a full conversion replaces later, or a full-size PNG; with the
// picture's size. Answers from the conversion cache wherever it can.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/src/decoded_image.h"

namespace vistelo {

struct DisplayResult {
    std::string path;     // what the page is to load
    std::uint32_t w = 0;  // upright width (quick previews and the half-size RAW road differ)
    std::uint32_t h = 0;
    bool prev = false;   // a downscaled or quick preview, not the full-size picture
    bool quick = false;  // a quick preview that a full conversion will replace
    friend bool operator==(const DisplayResult&, const DisplayResult&) = default;
};

// The version written into display records; records of another version count as absent.
inline constexpr int kDisplayRecordVersion = 4;

// Files above this size take the RAW decoder's half-size road for their preview.
inline constexpr std::uint64_t kHalfSizeRawAbove = 12'582'912;

Result<DisplayResult> prepare_display(const std::string& path, std::uint32_t max_long,
                                      bool background_full, bool allow_quick, bool spawn_full);

// The smallest long-edge bound a display picture is made for.
inline constexpr std::uint32_t kSmallestDisplayBound = 512;

// The long edge an upright w x h picture has when fitted into a box of box_w x box_h screen
// pixels, rounded up; never more than the picture's own long edge.
std::uint32_t fitted_long_edge(std::uint32_t w, std::uint32_t h, std::uint32_t box_w,
                               std::uint32_t box_h);

// The bound that shows `path` fitted into the box at one picture pixel per screen pixel, for a
// picture longer than `max_long` (which is reduced anyway): the fitted long edge of its size,
// between kSmallestDisplayBound and `max_long`. `max_long` itself for any other picture, for a
// file whose size is only known once converted, or one that does not open.
std::uint32_t display_bound_for_box(const std::string& path, std::uint32_t max_long,
                                    std::uint32_t box_w, std::uint32_t box_h);
// The same for an upright w x h picture whose size is known.
std::uint32_t bound_for_box(std::uint32_t w, std::uint32_t h, std::uint32_t max_long,
                            std::uint32_t box_w, std::uint32_t box_h);

// A full-size picture the web view can load: the file itself when the view shows its format,
// otherwise a PNG in the cache root.
Result<std::string> convert_to_view_png(const std::string& path);

// The message for a missing (or, for PSD, too old) optional decoder component.
std::optional<std::string> missing_decoder_message(const std::string& path);

// TIFF and JPEG XL: the codecs decode them but the web view cannot show them, so they always
// reach the page converted.
bool needs_view_conversion(const std::string& path);

// ---- The steps, exposed for tests.
std::optional<DisplayResult> read_display_cache(const std::string& path, std::uint32_t max_long);
void write_display_cache(const std::string& path, std::uint32_t max_long,
                         const DisplayResult& result);
std::string display_record_text(const DisplayResult& result);
std::optional<DisplayResult> parse_display_record(const std::string& text);
std::optional<DisplayResult> find_quick_preview(const std::string& path, std::uint32_t max_long);
std::optional<DisplayResult> write_quick_preview(const std::string& path, std::uint32_t max_long,
                                                 const DecodedImage& picture);
std::optional<DisplayResult> raw_quick_preview(const std::string& path, std::uint32_t max_long);
Result<DisplayResult> write_display_preview(const std::string& path, std::uint32_t w,
                                            std::uint32_t h, std::uint32_t max_long,
                                            const DecodedImage& picture);

// The view PNG's name: "{stem}_{vkey}_view.png", the stem shortened at a character boundary
// when the name would pass the file system's 255-byte limit.
std::string view_png_name(const std::string& source_path, const std::string& vkey);

}  // namespace vistelo

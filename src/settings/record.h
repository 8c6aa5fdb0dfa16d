// The user's settings record: its fields, its readers and its writers.
//
// The record is plain data. Every reader (the file, a command's `settings` argument, a merged
// patch) goes through the same strict rules, so a file the program accepts once it accepts always.
// The reader lives in reader.cpp, the writer in writer.cpp; both walk the one field list below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "src/args.h"

namespace vistelo {

// The browser's filter of one folder.
struct FilterState {
    bool enabled = false;
    std::optional<std::uint64_t> size_min;
    std::optional<std::uint64_t> size_max;
    std::optional<std::string> date_from;
    std::optional<std::string> date_to;
    std::vector<std::string> formats;
    std::optional<std::uint32_t> res_min;
    std::optional<std::uint32_t> res_max;

    bool operator==(const FilterState&) const = default;
};

// The members are the wire names, in the order every serialised form writes them.
struct AppSettings {
    std::optional<std::string> last_dir;
    std::optional<double> window_width;
    std::optional<double> window_height;
    std::optional<std::int32_t> window_x;
    std::optional<std::int32_t> window_y;
    std::optional<bool> window_maximized;
    std::optional<std::string> background;
    std::vector<std::string> recent_dirs;
    std::unordered_map<std::string, std::vector<std::string>> _custom_orders;
    std::unordered_map<std::string, FilterState> _filter_states;
    std::optional<std::uint64_t> slideshow_ms;
    std::optional<std::string> default_zoom;
    std::optional<std::string> browser_view_mode;
    std::optional<bool> first_run_done;
    std::optional<std::string> ocr_engine;
    std::optional<std::string> ocr_lang;
    std::optional<bool> ocr_enhance;
    std::optional<bool> capture_enabled;
    std::optional<std::string> capture_full;
    std::optional<std::string> capture_region;
    std::optional<std::string> capture_window;
    std::optional<std::string> capture_full_edit;
    std::optional<std::string> capture_region_edit;
    std::optional<std::string> capture_window_edit;
    std::optional<std::string> capture_ocr;
    std::optional<std::string> capture_dir;
    std::optional<std::string> capture_format;
    std::optional<std::string> ui_bg_color;
    std::optional<bool> logging_enabled;
    std::optional<bool> tray_on_close;
    std::optional<bool> open_keys_enabled;

    bool operator==(const AppSettings&) const = default;
};

// The record's fields in declaration order, which is the order of every serialised form and of
// the positional (array) form of reading: `f(name, member)` is called for each.
template <class S, class F>
void visit_fields(S& s, F&& f) {
    f("last_dir", s.last_dir);
    f("window_width", s.window_width);
    f("window_height", s.window_height);
    f("window_x", s.window_x);
    f("window_y", s.window_y);
    f("window_maximized", s.window_maximized);
    f("background", s.background);
    f("recent_dirs", s.recent_dirs);
    f("_custom_orders", s._custom_orders);
    f("_filter_states", s._filter_states);
    f("slideshow_ms", s.slideshow_ms);
    f("default_zoom", s.default_zoom);
    f("browser_view_mode", s.browser_view_mode);
    f("first_run_done", s.first_run_done);
    f("ocr_engine", s.ocr_engine);
    f("ocr_lang", s.ocr_lang);
    f("ocr_enhance", s.ocr_enhance);
    f("capture_enabled", s.capture_enabled);
    f("capture_full", s.capture_full);
    f("capture_region", s.capture_region);
    f("capture_window", s.capture_window);
    f("capture_full_edit", s.capture_full_edit);
    f("capture_region_edit", s.capture_region_edit);
    f("capture_window_edit", s.capture_window_edit);
    f("capture_ocr", s.capture_ocr);
    f("capture_dir", s.capture_dir);
    f("capture_format", s.capture_format);
    f("ui_bg_color", s.ui_bg_color);
    f("logging_enabled", s.logging_enabled);
    f("tray_on_close", s.tray_on_close);
    f("open_keys_enabled", s.open_keys_enabled);
}

// A filter's fields, in their order.
template <class S, class F>
void visit_filter_fields(S& s, F&& f) {
    f("enabled", s.enabled);
    f("size_min", s.size_min);
    f("size_max", s.size_max);
    f("date_from", s.date_from);
    f("date_to", s.date_to);
    f("formats", s.formats);
    f("res_min", s.res_min);
    f("res_max", s.res_max);
}

inline constexpr std::size_t kRecordFields = 31;
inline constexpr std::size_t kFilterFields = 8;

// The position of a field in its list, or -1 for a name that is not a field.
int record_field_index(std::string_view name);
int filter_field_index(std::string_view name);

// How readers take a stored switch: on only when true (unset is off).
inline bool is_on(const std::optional<bool>& flag) { return flag.value_or(false); }
// Image preparation before recognition is the one switch that is on unless it is false.
inline bool ocr_enhance_on(const AppSettings& s) { return s.ocr_enhance.value_or(true); }

// The record of a first start: background "dark", everything else unset or empty.
AppSettings app_settings_default();

// Reads a whole JSON text as a record. Rejected: syntax errors, a byte-order mark, trailing text,
// a field named twice in the record or in a filter, wrong kinds, numbers out of range.
Result<AppSettings> deserialize_settings(std::string_view text);
// Reads an already parsed value (a merged patch, a command argument) by the same rules.
Result<AppSettings> deserialize_settings_value(const nlohmann::json& value);

// The record as a JSON object with all 31 keys: what patches are merged into and what the
// store compares to decide that a change changed nothing.
Result<nlohmann::json> settings_to_value(const AppSettings& s);

// Receives the bytes of the indented form in pieces; a failure stops the writing.
using ByteWriter = std::function<Result<void>(std::string_view)>;
// The indented form of the file: two blanks per level, LF line breaks, none after the last brace.
Result<void> write_settings_json(const AppSettings& s, const ByteWriter& out);
std::string settings_file_text(const AppSettings& s);
// The compact form: same keys, order and value texts, no whitespace.
std::string serialize_settings(const AppSettings& s);

// A command argument holding a record (`settings` of save_settings_cmd).
template <>
struct ArgConvert<AppSettings> {
    static Result<AppSettings> from(const nlohmann::json& v) {
        return deserialize_settings_value(v);
    }
};

// The JSON library's message without its "[json.exception...] " prefix: what the user reads.
std::string json_error_text(const std::exception& e);

}  // namespace vistelo

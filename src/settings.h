// The user's settings: the record kept in settings.json and the file store around it.
//
// The record is plain data. Every reader (the file, a command's `settings` argument, a merged
// patch) goes through the same strict rules, so a file the program accepts once it accepts always.
// The store keeps nothing in memory: every read and every write goes to the file.
#pragma once

#include <cstdint>
#include <filesystem>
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

// How readers take a stored switch: on only when true (unset is off).
inline bool is_on(const std::optional<bool>& flag) {
    return flag.value_or(false);
}
// Image preparation before recognition is the one switch that is on unless it is false.
inline bool ocr_enhance_on(const AppSettings& s) {
    return s.ocr_enhance.value_or(true);
}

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

// ---- the file store -------------------------------------------------------------------------

// $XDG_CONFIG_HOME/Vistelo, created (with its parents) on every call; a failure to create it
// shows up in the file operation that follows.
std::filesystem::path settings_dir();
std::filesystem::path settings_file_path();  // settings_dir()/settings.json

// The current record; never fails: a missing, unreadable or invalid file gives the defaults.
// Takes no lock; a write in progress is never seen half-done.
AppSettings load_settings();

// Changes the record in place; a failure is returned by modify_settings unchanged and nothing
// is written.
using SettingsStep = std::function<Result<void>(AppSettings&)>;

// The locked read-modify-write. Writers in any thread or process are serialised by an exclusive
// flock on settings.lock; the new record goes to a temporary file in the same folder, is flushed
// and then renamed over settings.json. A step that changes nothing writes nothing. A file that
// does not read as a record is kept as "settings-invalid-XXXXXX.json" before it is replaced.
// Errors are the cause's text; a failed rename reads "保存设置失败: {cause}".
Result<void> modify_settings(const SettingsStep& step);

// Stores the main window's outer placement in physical pixels, for the close handler and the
// update flow. Maximised: only window_maximized becomes true, so the last normal placement is
// kept for the next restore. Otherwise x, y, width, height are stored and window_maximized
// becomes false. A failure is only logged (ERROR, tag "settings").
void save_window_placement(std::int32_t x, std::int32_t y, std::uint32_t width,
                           std::uint32_t height, bool maximized);

}  // namespace vistelo

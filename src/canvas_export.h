// Edited images the page hands back through the canvas-export scheme: the command that announces
// an export and answers a one-shot ticket, the table of pending exports, and the scheme's handler
// that takes the posted bytes to the image writer.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/app_shell.h"

namespace vistelo {

class Context;
class Dispatcher;

// Where an export goes: a file (Save) or the clipboard (Copy).
struct ExportTarget {
    enum class Action : std::uint8_t { Save, Copy };
    Action action = Action::Copy;
    std::string path;                        // Save only
    std::optional<std::string> exif_source;  // Save only: whose EXIF a JPEG target carries
};

struct PendingExport {
    ExportTarget target;
    std::uint64_t size = 0;  // the byte count the page announced
    std::chrono::steady_clock::time_point created;
};

// The pending exports by ticket; every access holds the mutex, never while writing.
struct Exports {
    std::mutex mutex;
    std::map<std::string, PendingExport> pending;
};

// An export older than this many whole seconds is expired.
inline constexpr std::int64_t kExportMaxAgeSeconds = 300;

// The target record of begin_canvas_export: {"action": "save", "path", "exifSource"?} or
// {"action": "copy"}; other keys ignored. Errors are the argument reason.
Result<ExportTarget> parse_export_target(const nlohmann::json& record);

// A fresh random version-4 UUID, lower-case and hyphenated.
std::string new_export_ticket();

// The ticket of a textual UUID in any of its standard forms (hyphenated, 32 digits, braced,
// "urn:uuid:"), lower-case and hyphenated; none for anything else.
std::optional<std::string> parse_export_ticket(std::string_view text);

// Drops every entry of `pending` that is expired at `now`. The caller holds the mutex.
void prune_expired_exports(std::map<std::string, PendingExport>& pending,
                           std::chrono::steady_clock::time_point now);

// begin_canvas_export.
void register_canvas_export_commands(Dispatcher& d);

// The scheme's handler: a post to canvas-export://localhost/<ticket> from the main window's page.
// The write runs on the worker pool, which answers.
void handle_canvas_export(Context& ctx, SchemeRequest request, SchemeResponder respond);

}  // namespace vistelo

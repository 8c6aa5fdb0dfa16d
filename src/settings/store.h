// The settings file store: settings.json in the user's configuration folder.
//
// The store keeps nothing in memory: every read and every write goes to the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/result.h"
#include "src/settings/record.h"

namespace vistelo {

// $XDG_CONFIG_HOME/Vistelo, created (with its parents) on every call; a failure to create it
// shows up in the file operation that follows.
std::filesystem::path settings_dir();
std::filesystem::path settings_file_path();  // settings_dir()/settings.json

// The current record; never fails: a missing, unreadable or invalid file gives the defaults. A
// file that is not a regular file or holds more than 16 MiB counts as unreadable; the open
// never waits.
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

// Removes the temporary files that writes killed before their rename left in the settings
// folder, once they are old enough that no running writer can still own them.
void sweep_stale_settings_temps();

// Stores the main window's outer placement in physical pixels, for the close handler and the
// update flow. Maximised: only window_maximized becomes true, so the last normal placement is
// kept for the next restore. Otherwise x, y, width, height are stored and window_maximized
// becomes false. A failure is only logged (ERROR, tag "settings").
void save_window_placement(std::int32_t x, std::int32_t y, std::uint32_t width,
                           std::uint32_t height, bool maximized);

}  // namespace vistelo

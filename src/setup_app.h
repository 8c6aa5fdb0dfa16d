// The start-up hook: what runs once on the main thread after the hidden main window exists and
// before the event loop starts. Every step logs or ignores its own failure and the next one runs.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/window.h"

namespace vistelo {

class Context;
struct AppSettings;
struct MainWindowState;

// Deletes, without recursing into the listing, sub-folders older than 30 days and the update
// machine's leftovers (helper copies, markers, probe files, partial downloads) older than 7 days.
// Entries dated in the future stay; every failure is ignored.
void tidy_update_folder(const std::filesystem::path& folder, std::time_t now);

// What the start-up diagnosis line reports.
struct StartupFacts {
    struct Place {
        std::string name;  // component or plug-in id
        std::string folder;
        std::string label;  // where the folder lies ("exe", "user", "other")
    };
    std::optional<std::string> exe;
    bool installed = false;
    std::vector<std::string> roots;
    // "ffmpeg" then "raw_plugin"; a missing one has an empty folder.
    std::vector<Place> components;
    std::vector<Place> ocr_plugins;
    std::optional<std::string> autostart;  // the stored entry when autostart is on
};

StartupFacts gather_startup_facts();
std::string startup_diagnosis_line(const StartupFacts& facts);

// Puts the main window back where the settings say it was, wholly on one monitor; a window that
// was maximised or covered a whole monitor is sized to the work area and marked to be maximised
// when it is first shown.
void restore_window_geometry(Window& window, const AppSettings& settings, MainWindowState& state);

// Moves a window to physical screen coordinates on the main thread. The values are truncated to
// whole pixels and limited to the signed 32-bit range; a value that is not a number counts as 0.
Result<void> set_window_position(Window& window, double x, double y);

// One pass over the conversion cache, removing what was not used for 7 days. Own thread.
void start_conversion_cache_prune();

// The long edge of the largest monitor in physical pixels (0 when none is known).
std::uint32_t largest_monitor_long_edge(const Window& window);

// The hook itself. `args` are the process's arguments, the program path first.
void setup_app(Context& ctx, const std::vector<std::string>& args);

}  // namespace vistelo

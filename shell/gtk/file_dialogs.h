// The desktop's file choosers: open (files or a folder) and save, modal over a window.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/gtk/window.h"

namespace vistelo::gtk {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot, any case; "*" for every file
};

struct FileDialogOptions {
    bool save = false;
    bool directory = false;  // open a folder instead of files
    bool multiple = false;   // open only
    std::string title;       // empty: the chooser's own
    std::string default_path;
    std::vector<FileFilter> filters;
};

// The page's options: {title, directory, multiple, defaultPath, filters: [{name, extensions}]}.
Result<FileDialogOptions> read_file_dialog_options(const nlohmann::json& options, bool save);

// `chosen` holds the chosen paths (one unless several were allowed), or nothing when cancelled.
using FileDialogDone = std::function<void(std::optional<std::vector<std::string>> chosen)>;

// Main thread. Shows the chooser and returns; `done` is called once, when it closes.
void show_file_dialog(ShellWindow& window, const FileDialogOptions& options, FileDialogDone done);

}  // namespace vistelo::gtk

// The per-user folders of the XDG base-directory layout and the running executable's path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/private_dir.h"

namespace vistelo::platform {

namespace fs = std::filesystem;

// An environment variable, absent when unset.
std::optional<std::string> env_var(const char* name);

// Base folders. An XDG variable holding a relative path is ignored, as the XDG rules require.
// Each returns an empty path when neither the variable nor HOME can be had.
fs::path config_home();                  // $XDG_CONFIG_HOME or ~/.config
fs::path data_home();                    // $XDG_DATA_HOME or ~/.local/share
fs::path cache_home();                   // $XDG_CACHE_HOME or ~/.cache
std::optional<fs::path> runtime_home();  // $XDG_RUNTIME_DIR, when set and absolute

// The running executable (/proc/self/exe), absent when it cannot be read.
std::optional<fs::path> exe_path();

using vistelo::ensure_private_dir;

// The program's cache folder, $XDG_CACHE_HOME/vistelo, created with mode 0700 on first use.
// Empty when it cannot be created.
fs::path cache_dir();

// Short-lived files and stamps: $XDG_RUNTIME_DIR/vistelo, falling back to the cache folder.
fs::path runtime_dir();

// The user's pictures folder (XDG_PICTURES_DIR of the user-dirs file), absent when none is set.
std::optional<fs::path> pictures_dir();

}  // namespace vistelo::platform

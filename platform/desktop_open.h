// Opening things with the desktop's default programs.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace vistelo::platform {

// Opens `uri` (file:, http:, mailto: ...) with the desktop's default program for it, without
// waiting. The error is the desktop's own reason text.
Result<void> open_uri(const std::string& uri);

// Opens the file or folder at `path` with its default program.
Result<void> open_path(const std::filesystem::path& path);

// Shows `folder` in the default file manager without waiting for it.
Result<void> open_folder_in_file_manager(const std::filesystem::path& folder);

// Asks the file manager on the session bus to show `path` selected in its folder
// (org.freedesktop.FileManager1.ShowItems); the error is the bus's reason.
Result<void> show_items_in_file_manager(const std::filesystem::path& path);

// Shows the file manager with `path` selected (org.freedesktop.FileManager1.ShowItems on the
// session bus); where no file manager offers that, opens the folder that holds it.
Result<void> reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace vistelo::platform

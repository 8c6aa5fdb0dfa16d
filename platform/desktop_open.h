// Opening things with the desktop's default programs.
#pragma once

#include <filesystem>

#include "core/src/result.h"

namespace vistelo::platform {

// Shows `folder` in the default file manager without waiting for it. The error is the desktop's
// own reason text.
Result<void> open_folder_in_file_manager(const std::filesystem::path& folder);

}  // namespace vistelo::platform

// A folder only its owner can enter, for caches and short-lived files.
#pragma once

#include <filesystem>

namespace vistelo {

// Creates `dir` (and parents) and makes sure it is a directory of ours with mode 0700.
// False when it cannot be created or is not a directory.
bool ensure_private_dir(const std::filesystem::path& dir);

}  // namespace vistelo

// Temporary files of the conversion cache: written beside their final file, then renamed over
// it, named by the one pattern the sweep recognises (base/temp_file_names.h).
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace vistelo {

// Creates a new, empty file in `dir` named after the process id, the process-wide temporary
// file counter and `extension` (".jpg", ".json", ...; the encoders pick the format by it).
// Fails with the system's text.
Result<std::filesystem::path> create_conversion_temp(const std::filesystem::path& dir,
                                                     std::string_view extension);

}  // namespace vistelo

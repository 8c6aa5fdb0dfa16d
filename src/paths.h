// Path normalisation applied to command arguments.
#pragma once

#include <string>
#include <string_view>

namespace vistelo {

// Drive-letter repair of the other desktop system ("C:photos" -> "C:\photos"). Kept as a pure
// function; Linux paths never take this road.
std::string normalize_drive_path(std::string_view path);

// What the dispatcher applies to path arguments on Linux: the identity.
std::string normalize_path_arg(std::string_view path);

}  // namespace vistelo

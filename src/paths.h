// Path normalisation applied to command arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vistelo {

// Drive-letter repair of the other desktop system ("C:photos" -> "C:\photos"). Kept as a pure
// function; Linux paths never take this road.
std::string normalize_drive_path(std::string_view path);

// What the dispatcher applies to path arguments on Linux: the identity.
std::string normalize_path_arg(std::string_view path);

// Why a path argument cannot be used, in the JSON reader's words: it is not absolute (it would
// be read against the program's working folder), or it holds a NUL character (the system would
// end the name there). None for a usable path.
std::optional<std::string> path_arg_problem(std::string_view path);

// "文件不存在: {path}" when nothing is found at `path` (a missing file or folder on the way, or a
// link to nothing); none when something is there, whatever it is.
std::optional<std::string> missing_file_text(const std::string& path);

}  // namespace vistelo

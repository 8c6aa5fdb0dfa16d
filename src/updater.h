// The update machine's shared helpers: its folder, file-name tokens, clocks and process waits.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vistelo {

// Milliseconds since the Unix epoch from the precise clock; 0 before 1970.
std::uint64_t now_unix_millis();

// $XDG_DATA_HOME/Vistelo/update; only computes the path.
Result<std::filesystem::path> update_dir();

// Keeps ASCII letters, digits, ".", "-" and "_"; every other character becomes one "_";
// the empty text gives "unknown".
std::string sanitize_file_token(std::string_view text);

// Waits at most `seconds` for process `pid` to end; true when it has ended. A process that
// cannot be opened for more than 3 s counts as ended.
bool wait_process_exit(pid_t pid, unsigned seconds);

}  // namespace vistelo

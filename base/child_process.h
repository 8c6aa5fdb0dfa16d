// What running another program takes and gives: the shape shared by the runner (platform/) and
// the image core's external decoders, which receive a runner from the application.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vistelo {

struct ProcessCommand {
    // An absolute path, or a bare name looked up on PATH. A relative path with a "/" is taken
    // against our working folder.
    std::filesystem::path program;
    std::vector<std::string> args;      // without the program itself
    std::filesystem::path working_dir;  // empty: the child keeps ours
    // Added to (or replacing in) our environment for this child only.
    std::vector<std::pair<std::string, std::string>> env;
};

struct ProcessOutput {
    std::string stdout_bytes;  // everything the child wrote to standard output, raw
    std::string stderr_bytes;  // everything it wrote to standard error, raw
    // The child's exit status; a child ended by a signal counts as failed with 128 + the signal.
    std::uint32_t exit_code = 0;
};

// Runs a command to its end or its deadline in seconds; the label names the program in every
// error text (platform::run_process_with_timeout is the one the program uses).
using RunProcess = std::function<Result<ProcessOutput>(
    const ProcessCommand& command, std::uint64_t timeout_seconds, std::string_view label)>;

}  // namespace vistelo

// Starting a program that outlives us: not one of our registered children, no parent-death
// signal, and none of our descriptors beyond the standard three.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vistelo::platform {

// Runs `exe` with `args` (argv[0] first) and the current environment plus `extra_env`
// (replacing variables of the same names), without waiting for it. Signal mask and handlers
// start at their defaults.
Result<pid_t> spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& extra_env);

struct DetachedOptions {
    std::filesystem::path working_dir;  // empty: ours
    bool new_session = false;           // setsid: no terminal, no signals of our session
    bool null_stdio = false;            // standard input, output and error on /dev/null
};

Result<pid_t> spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& extra_env,
                             const DetachedOptions& options);

}  // namespace vistelo::platform

// Process entry: helper mode, the wait after a self-restart, and what the environment said.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistelo {

// True when any argument, the program path included, is exactly "--apply-update".
bool wants_update_helper(const std::vector<std::string>& argv);

// VISTELO_SELF_RESTART_PID: trimmed, optional leading "+", decimal digits, fits 32 bits unsigned.
std::optional<std::uint32_t> parse_restart_pid(std::string_view text);

// What the two restart variables held when the process started. They are removed from the
// environment at entry so that no child program inherits them.
struct RestartEnv {
    bool self_restarted = false;             // VISTELO_SELF_RESTART was set (any value)
    std::optional<std::string> restart_pid;  // VISTELO_SELF_RESTART_PID as read
};

// Reads and clears the variables; later calls return what the first one read.
const RestartEnv& take_restart_env();

}  // namespace vistelo

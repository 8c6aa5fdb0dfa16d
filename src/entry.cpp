/*
 * Reads what the start-up path needs from the arguments and the environment. take_restart_env
 * keeps the restart pid as text, and parse_restart_pid turns it into a number separately, so
 * unusable text yields no pid rather than an error.
 */
#include "src/entry.h"

#include <cstdlib>
#include <mutex>

#include "base/text.h"

namespace vistelo {

bool wants_update_helper(const std::vector<std::string>& argv) {
    for (const auto& a : argv)
        if (a == "--apply-update") return true;
    return false;
}

std::optional<std::uint32_t> parse_restart_pid(std::string_view text) {
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    // Only one sign is dropped: "+42" gives 42, while "+" and "++42" give none.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit, so the 64-bit value cannot wrap however long the text is;
        // 4294967295 passes, 4294967296 does not.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

const RestartEnv& take_restart_env() {
    static RestartEnv env;
    static std::once_flag once;
    std::call_once(once, [] {
        env.self_restarted = std::getenv("VISTELO_SELF_RESTART") != nullptr;
        if (const char* pid = std::getenv("VISTELO_SELF_RESTART_PID")) {
            std::string text(pid);
            if (is_valid_utf8(text)) env.restart_pid = text;
        }
        // Comes after the pid was copied into a string, since unsetenv may invalidate the pointer
        // getenv returned.
        unsetenv("VISTELO_SELF_RESTART");
        unsetenv("VISTELO_SELF_RESTART_PID");
    });
    return env;
}

}  // namespace vistelo

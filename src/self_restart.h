// Restarting the program when the watchdogs cannot save the page: at most once every 600 s,
// recorded in a stamp file of the per-user runtime folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vistelo {

inline constexpr std::uint64_t kSelfRestartSpacingSecs = 600;

// runtime_dir()/quorvant_self_restart.ts; empty when the folder cannot be had.
std::filesystem::path self_restart_stamp_path();

// The stamp's text: trimmed, an optional "+", decimal digits fitting 64 bits; anything else 0.
std::uint64_t parse_restart_stamp(std::string_view text);

// True when the latest restart recorded in `stamp` lies 600 s or more before `now`; then `now`
// is recorded (a failed write is ignored: it must not prevent the restart).
bool claim_restart(const std::filesystem::path& stamp, std::uint64_t now);

// What a restart does once allowed; the real one starts /proc/self/exe and ends the process.
struct RestartActions {
    std::function<void()> start_new_process;
    std::function<void()> end_this_process;
};

// Returns only when refused (true) — in the real program a restart does not return.
bool self_restart(std::string_view reason, const std::filesystem::path& stamp, std::uint64_t now,
                  const RestartActions& actions);

// The real actions: starts the running executable without arguments, with
// VISTELO_SELF_RESTART=1 and VISTELO_SELF_RESTART_PID=<our pid> for that child only, then ends
// this process with code 0 whether or not the start worked.
RestartActions real_restart_actions();

// The note the page shows after a restart: present when this process was started by one.
std::optional<std::string> self_heal_note_text();

}  // namespace vistelo

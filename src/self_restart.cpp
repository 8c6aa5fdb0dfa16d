/*
 * Decides whether the program may restart itself and, if so, hands over to a fresh process. The
 * stamp file carries the time of the last restart from one process to the next, and self_restart
 * claims the new time there before it runs its actions. The new process is started before the old
 * one ends. Two environment variables mark it as the result of a restart, and the note depends on
 * take_restart_env reporting such a start.
 */
#include "src/self_restart.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/logger.h"
#include "base/text.h"
#include "platform/detached_spawn.h"
#include "platform/known_folders.h"
#include "src/entry.h"
#include "src/process_exit.h"

namespace vistelo {

std::filesystem::path self_restart_stamp_path() {
    auto dir = platform::runtime_dir();
    if (dir.empty()) return {};
    return dir / "quorvant_self_restart.ts";
}

std::uint64_t parse_restart_stamp(std::string_view text) {
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so nothing wraps: with value 1844674407370955161 a digit of 5
        // still fits (18446744073709551615), while a 6 gives 0.
        if (value > (UINT64_MAX - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

bool claim_restart(const std::filesystem::path& stamp, std::uint64_t now) {
    std::uint64_t last = 0;
    if (!stamp.empty()) {
        std::ifstream in(stamp, std::ios::binary);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            last = parse_restart_stamp(text.str());
        }
    }
    // The first test keeps the unsigned subtraction from wrapping when the clock has gone back.
    // With 1000 recorded, 1599 is refused and 1600 passes; a missing stamp counts as 0.
    if (now <= last || now - last < kSelfRestartSpacingSecs) return false;
    if (!stamp.empty()) {
        // A fresh file renamed over the stamp, so a reader never sees half a number.
        std::string tmp = stamp.string() + ".XXXXXX";
        // mkostemp replaces the X's in the string itself. The name beside the stamp keeps the
        // rename within one folder.
        int fd = mkostemp(tmp.data(), O_CLOEXEC);
        if (fd >= 0) {
            std::string digits = std::to_string(now);
            bool ok =
                write(fd, digits.data(), digits.size()) == static_cast<ssize_t>(digits.size());
            // close comes first so that the descriptor is released even after a short write.
            ok = close(fd) == 0 && ok;
            if (!ok || rename(tmp.c_str(), stamp.c_str()) != 0) unlink(tmp.c_str());
        }
    }
    return true;
}

bool self_restart(std::string_view reason, const std::filesystem::path& stamp, std::uint64_t now,
                  const RestartActions& actions) {
    if (!claim_restart(stamp, now)) return true;
    log_error("watchdog", format_text("界面救不回来，自愈重启（{}）", reason));
    actions.start_new_process();
    actions.end_this_process();
    return false;
}

RestartActions real_restart_actions() {
    RestartActions a;
    a.start_new_process = [] {
        auto exe = platform::exe_path();
        if (!exe) return;
        // /proc/self/exe still runs us when the file was replaced by an update.
        (void)platform::spawn_detached("/proc/self/exe", {exe->string()},
                                       {{"VISTELO_SELF_RESTART", "1"},
                                        {"VISTELO_SELF_RESTART_PID", std::to_string(getpid())}});
    };
    a.end_this_process = [] { exit_now(0); };
    return a;
}

std::optional<std::string> self_heal_note_text() {
    if (!take_restart_env().self_restarted) return std::nullopt;
    return "界面刚才卡住了，已自动重启恢复（打开的位置可能回到初始）";
}

}  // namespace vistelo

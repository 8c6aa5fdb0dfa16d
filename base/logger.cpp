/*
 * Appends lines to app.log in a folder supplied by a callback, and moves the file aside once it
 * has grown past a limit. The shared state sits in one object: two atomic switches, the callback
 * under its own mutex, and a mutex for rotation. log() tests its switch, asks for the folder,
 * rotates if needed, then opens, writes and closes the file for each message.
 */
#include "base/logger.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace vistelo {

namespace {

constexpr std::uintmax_t kRotateAbove = 1'048'576;

struct LoggerState {
    // The two switches start out different: until set_logging_flag() runs, logging_on() answers
    // false while log() itself still accepts messages.
    std::atomic<bool> logger_switch{true};
    std::atomic<bool> logging_on{false};
    std::mutex rotation;
    std::mutex provider_mutex;
    std::function<std::filesystem::path()> provider;
};

// Built on first use, so logging also works from the initializer of another static object.
LoggerState& state() {
    static LoggerState s;
    return s;
}

std::filesystem::path current_log_dir() {
    auto& s = state();
    // The provider is copied under the lock but called outside it, so a slow one blocks nobody and
    // one that sets a new provider cannot deadlock.
    std::function<std::filesystem::path()> provider;
    {
        std::lock_guard lock(s.provider_mutex);
        provider = s.provider;
    }
    return provider ? provider() : std::filesystem::path();
}

bool file_size(const std::filesystem::path& p, std::uintmax_t& size) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) return false;
    size = static_cast<std::uintmax_t>(st.st_size);
    return true;
}

}  // namespace

bool logging_on() { return state().logging_on.load(std::memory_order_relaxed); }

void set_logging_flag(bool on) {
    state().logger_switch.store(on, std::memory_order_relaxed);
    state().logging_on.store(on, std::memory_order_relaxed);
}

void set_log_dir_provider(std::function<std::filesystem::path()> provider) {
    std::lock_guard lock(state().provider_mutex);
    state().provider = std::move(provider);
}

std::string local_time_text(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf, n);
}

void log(std::string_view level, std::string_view tag, std::string_view message) {
    auto& s = state();
    if (!s.logger_switch.load(std::memory_order_relaxed)) return;
    try {
        auto dir = current_log_dir();
        if (dir.empty()) return;
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (!std::filesystem::is_directory(dir, ec)) return;
        auto file = dir / "app.log";
        std::uintmax_t size = 0;
        // This first look takes no lock, which spares ordinary messages the mutex. The rename
        // replaces an earlier app.log.1, so only one older log is kept.
        if (file_size(file, size) && size > kRotateAbove) {
            std::lock_guard lock(s.rotation);
            // Another thread may have rotated meanwhile: look again under the lock.
            if (file_size(file, size) && size > kRotateAbove)
                std::rename(file.c_str(), (dir / "app.log.1").c_str());
        }
        std::string line;
        line.reserve(message.size() + 64);
        line += '[';
        line += local_time_text(std::time(nullptr));
        line += "] [";
        line += level;
        line += "] [";
        line += tag;
        line += "] ";
        line += message;
        line += '\n';
        // "a" puts the line at the end of the file; "e" closes the descriptor on exec, so child
        // programs do not inherit it.
        std::FILE* f = std::fopen(file.c_str(), "ae");
        if (!f) return;
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    } catch (...) {
        // The logger never fails towards its caller.
    }
}

}  // namespace vistelo

/*
 * Independent helpers without shared state: the wall-clock time, the update directory, a text made
 * fit for a file name, and a bounded wait for another process to end.
 */
#include "src/updater.h"

#include <time.h>

#include <chrono>
#include <thread>

#include "platform/known_folders.h"
#include "platform/process_wait.h"

namespace vistelo {

std::uint64_t now_unix_millis() {
    timespec ts{};
    // A clock error or a time before 1970 gives 0.
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
}

Result<std::filesystem::path> update_dir() {
    auto base = platform::data_home();
    if (base.empty()) return fail("无法定位应用数据目录");
    return base / "Vistelo" / "update";
}

std::string sanitize_file_token(std::string_view text) {
    if (text.empty()) return "unknown";
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
        out += keep ? static_cast<char>(c) : '_';
        // One character, whatever its UTF-8 length, becomes one "_".
        size_t len = 1;
        // The lead byte tells how many bytes to skip, so "v1.2/测试" becomes "v1.2___". A character
        // cut off at the end only moves the index past the end, which stops the loop.
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        i += len;
    }
    return out;
}

bool wait_process_exit(pid_t pid, unsigned seconds) {
    using Clock = std::chrono::steady_clock;
    // The steady clock keeps changes of the system time from stretching or cutting the wait.
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(seconds);
    if (pid <= 0) return true;
    for (;;) {
        // Each pass waits only for the time left, so retries do not extend the limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        switch (platform::wait_for_process(pid, left)) {
            case platform::ProcessWait::ended: return true;
            case platform::ProcessWait::running: return false;
            case platform::ProcessWait::unsupported:
                // Without process descriptors: look for the process by signal 0.
                while (platform::process_exists(pid)) {
                    if (Clock::now() >= deadline) return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                return true;
            // The 3 seconds count from the start of the call. With a limit of 10 the answer is
            // true soon after 3 seconds; with a limit of 2 the deadline comes first and the answer
            // is false.
            case platform::ProcessWait::not_found:
                // Cannot be opened: after 3 s of trying it counts as ended.
                if (Clock::now() - start > std::chrono::seconds(3)) return true;
                break;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace vistelo

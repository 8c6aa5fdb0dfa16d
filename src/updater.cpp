#include "src/updater.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/known_folders.h"

namespace vistelo {

std::uint64_t now_unix_millis() {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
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
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
        out += keep ? static_cast<char>(c) : '_';
        // One character, whatever its UTF-8 length, becomes one "_".
        size_t len = 1;
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        i += len;
    }
    return out;
}

namespace {

using Clock = std::chrono::steady_clock;

// A process descriptor we can poll for the end of `pid`; -1 when the kernel refuses pidfds.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

bool process_exists(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

bool wait_process_exit(pid_t pid, unsigned seconds) {
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(seconds);
    if (pid <= 0) return true;
    for (;;) {
        int fd = open_pidfd(pid);
        if (fd >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            int r = poll(&p, 1, static_cast<int>(std::max<long long>(left, 1)));
            close(fd);
            return r > 0;
        }
        if (errno == ESRCH) {
            // Cannot be opened: after 3 s of trying it counts as ended.
            if (Clock::now() - start > std::chrono::seconds(3)) return true;
        } else {
            // pidfds refused by the kernel: poll for the process by signal 0.
            while (process_exists(pid)) {
                if (Clock::now() >= deadline) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace vistelo

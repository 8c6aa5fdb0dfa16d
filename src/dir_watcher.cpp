#include "src/dir_watcher.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "base/text.h"
#include "shell/app_shell.h"
#include "src/context.h"

namespace vistelo {

namespace {

// What happens to entries directly in the folder; opening and reading files is left out, so that
// making thumbnails of the folder does not count as a change.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                     IN_MOVE_SELF;

// Reads and discards every queued report. False when the descriptor failed for good.
bool drain(int fd) {
    alignas(inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

enum class Wait { Report, Stop, Timeout };

// Waits for a report or the stop signal; timeout_ms < 0 waits without end.
Wait wait_for(int inotify_fd, int stop_fd, int timeout_ms) {
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {inotify_fd, POLLIN, 0}};
    for (;;) {
        int r = ::poll(fds, 2, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || fds[0].revents) return Wait::Stop;
        if (r == 0) return Wait::Timeout;
        return Wait::Report;
    }
}

}  // namespace

Result<std::unique_ptr<DirWatcher>> DirWatcher::start(const std::string& path,
                                                      std::function<void()> notify) {
    int ifd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (ifd < 0) return fail(format_text("{}: {}", path, strerror(errno)));
    if (inotify_add_watch(ifd, path.c_str(), kWatchMask) < 0) {
        int err = errno;
        ::close(ifd);
        return fail(format_text("{}: {}", path, strerror(err)));
    }
    int sfd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (sfd < 0) {
        int err = errno;
        ::close(ifd);
        return fail(format_text("{}: {}", path, strerror(err)));
    }
    return std::unique_ptr<DirWatcher>(new DirWatcher(path, ifd, sfd, std::move(notify)));
}

DirWatcher::DirWatcher(std::string path, int inotify_fd, int stop_fd, std::function<void()> notify)
    : path_(std::move(path)),
      inotify_fd_(inotify_fd),
      stop_fd_(stop_fd),
      notify_(std::move(notify)) {
    thread_ = std::thread([this] { run(); });
}

DirWatcher::~DirWatcher() {
    std::uint64_t one = 1;
    while (::write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (thread_.joinable()) thread_.join();
    ::close(inotify_fd_);
    ::close(stop_fd_);
}

void DirWatcher::run() {
    using clock = std::chrono::steady_clock;
    for (;;) {
        if (wait_for(inotify_fd_, stop_fd_, -1) == Wait::Stop) return;
        // A failing descriptor is reported like a change, then the watch has nothing more to say.
        bool alive = drain(inotify_fd_);
        auto deadline = clock::now() + kWindow;
        for (;;) {
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0) break;
            Wait w = alive ? wait_for(inotify_fd_, stop_fd_, static_cast<int>(left))
                           : wait_for(-1, stop_fd_, static_cast<int>(left));
            if (w == Wait::Stop) return;
            if (w == Wait::Report) alive = drain(inotify_fd_);
        }
        if (notify_) notify_();
        if (!alive) {
            wait_for(-1, stop_fd_, -1);
            return;
        }
    }
}

Result<void> start_dir_watcher(Context& ctx, WatcherState& state, const std::string& folder) {
    auto watcher = TRY(DirWatcher::start(folder, [&ctx] {
        if (auto* sink = ctx.find<EventSink>()) sink->emit("main", "dir-changed", nullptr);
    }));
    std::unique_ptr<DirWatcher> old;
    {
        std::lock_guard lock(state.mutex);
        old = std::exchange(state.watcher, std::move(watcher));
    }
    // The old watcher's thread is ended outside the lock, so a start never waits behind it.
    old.reset();
    return ok();
}

}  // namespace vistelo

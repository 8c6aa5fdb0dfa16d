/*
 * Waits for a process through a pidfd, which poll reports readable once the process ends, and
 * reaps or kills children through waitpid.
 */
#include "platform/process_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vistelo::platform {

ProcessWait wait_for_process(pid_t pid, std::chrono::milliseconds timeout) {
#ifdef SYS_pidfd_open
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    int fd = -1;
    errno = ENOSYS;
#endif
    if (fd < 0) return errno == ESRCH ? ProcessWait::not_found : ProcessWait::unsupported;
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        // At least 1 ms, so a negative timeout cannot make poll wait for ever.
        r = poll(&p, 1, static_cast<int>(std::max<long long>(timeout.count(), 1)));
    } while (r < 0 && errno == EINTR);
    close(fd);
    return r > 0 ? ProcessWait::ended : ProcessWait::running;
}

bool process_exists(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

bool child_has_ended(pid_t pid, int* code) {
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    // A child killed by signal 9 gives 137; a failed waitpid, as after an earlier reaping, gives
    // -1.
    if (code) *code = r < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

void kill_child(pid_t pid) {
    // kill with 0 would signal our own process group.
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace vistelo::platform

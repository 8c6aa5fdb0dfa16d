#include "platform/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "base/temp_file_names.h"
#include "platform/engine_environment.h"
#include "platform/known_folders.h"

namespace vistelo::platform {

namespace {

std::string error_text(int err) { return std::strerror(err); }

// The children now running, by process id (each is also the id of its process group). An entry
// leaves the registry before its child is reaped, so a kill never reaches a reused id.
struct ChildRegistry {
    std::mutex mutex;
    std::unordered_set<pid_t> pids;
};

ChildRegistry& registry() {
    // Never destroyed: children must still be killable from exit handlers.
    static auto* r = new ChildRegistry;
    return *r;
}

void forget_child(pid_t pid) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.pids.erase(pid);
}

// Everything the forked child needs, prepared beforehand: after fork only async-signal-safe
// calls are allowed.
struct SpawnRequest {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* working_dir = nullptr;  // null: keep ours
    int stdin_fd = -1, stdout_fd = -1, stderr_fd = -1;

    // Filled by the spawner.
    pid_t pid = -1;
    int error = 0;
    bool done = false;
};

int highest_fd_limit() {
    long n = sysconf(_SC_OPEN_MAX);
    return n > 0 && n < 1 << 20 ? static_cast<int>(n) : 1 << 16;
}

// Tells the parent through the report pipe why the child could not start, and ends it.
[[noreturn]] void child_fail(int report_fd, int err) {
    ssize_t ignored = write(report_fd, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

// Runs in the child between fork and exec.
[[noreturn]] void child_exec(const SpawnRequest& req, pid_t parent, int report_fd, int max_fd) {
    auto die = [report_fd](int err) { child_fail(report_fd, err); };
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the program already ended
    setpgid(0, 0);

    // Signal state of the spawner thread is not the child's business.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    const int from[3] = {req.stdin_fd, req.stdout_fd, req.stderr_fd};
    for (int target = 0; target < 3; ++target) {
        if (from[target] == target) {
            if (fcntl(target, F_SETFD, 0) != 0) die(errno);
        } else if (dup2(from[target], target) < 0) {
            die(errno);
        }
    }
    // No descriptor of ours (settings lock, instance lock, sockets) may reach the child. The
    // report pipe is already close-on-exec.
#ifdef SYS_close_range
    constexpr unsigned kCloseRangeCloexec = 1u << 2;
    if (syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec) != 0)
#endif
    {
        for (int fd = 3; fd < max_fd; ++fd)
            if (fd != report_fd) close(fd);
    }
    if (req.working_dir && chdir(req.working_dir) != 0) die(errno);
    execve(req.program, req.argv, req.envp);
    child_fail(report_fd, errno);
}

// Forks and executes every child from one thread that lives as long as the program.
class Spawner {
  public:
    static Spawner& instance() {
        static auto* s = new Spawner;  // never joined, never destroyed
        return *s;
    }

    // Blocks until the request is done; pid set on success, error on failure.
    void spawn(SpawnRequest& req) {
        std::unique_lock lock(mutex_);
        queue_.push_back(&req);
        wake_.notify_one();
        done_.wait(lock, [&] { return req.done; });
    }

  private:
    Spawner() {
        // The thread starts with every signal blocked, so no handler ever runs on it.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        std::thread([this] { loop(); }).detach();
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    void loop() {
        const int max_fd = highest_fd_limit();
        while (true) {
            SpawnRequest* req;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty(); });
                req = queue_.front();
                queue_.pop_front();
            }
            run(*req, max_fd);
            {
                std::lock_guard lock(mutex_);
                req->done = true;
            }
            done_.notify_all();
        }
    }

    static void run(SpawnRequest& req, int max_fd) {
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) {
            req.error = errno;
            return;
        }
        const pid_t parent = getpid();
        auto& reg = registry();
        // The registry lock is held across fork so that an exit-time kill sees this child.
        std::unique_lock lock(reg.mutex);
        pid_t pid = fork();
        if (pid == 0) child_exec(req, parent, report[1], max_fd);
        if (pid < 0) {
            req.error = errno;
            lock.unlock();
            close(report[0]);
            close(report[1]);
            return;
        }
        reg.pids.insert(pid);
        lock.unlock();
        close(report[1]);

        int child_error = 0;
        ssize_t n;
        do n = read(report[0], &child_error, sizeof child_error);
        while (n < 0 && errno == EINTR);
        close(report[0]);
        if (n == static_cast<ssize_t>(sizeof child_error)) {
            // exec failed: the child has ended on its own; reap it.
            forget_child(pid);
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            req.error = child_error ? child_error : ENOEXEC;
            return;
        }
        req.pid = pid;
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<SpawnRequest*> queue_;
};

void kill_children_at_exit() { kill_all_children(); }

void kill_children_at_exit_once() {
    static std::once_flag exit_hook;
    std::call_once(exit_hook, [] { std::atexit(kill_children_at_exit); });
}

// One captured output file: created exclusively, never through a symbolic link, private.
struct OutputFile {
    fs::path path;
    int fd = -1;

    ~OutputFile() {
        if (fd >= 0) close(fd);
    }

    // Everything written to it; a failed read keeps what came before.
    std::string read_all_and_remove() {
        std::string out;
        if (fd >= 0) {
            char buf[65536];
            off_t at = 0;
            while (true) {
                ssize_t n = pread(fd, buf, sizeof buf, at);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                out.append(buf, static_cast<std::size_t>(n));
                at += n;
            }
            close(fd);
            fd = -1;
        }
        if (!path.empty()) unlink(path.c_str());
        path.clear();
        return out;
    }

    void discard() { (void)read_all_and_remove(); }
};

// Creates the file, or gives the system's error text.
Result<int> create_exclusive(const fs::path& path) {
    if (path.empty()) return fail(error_text(ENOENT));
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(error_text(errno));
    return fd;
}

std::uint32_t exit_code_of(int status) {
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return 1;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

enum class WaitOutcome { Exited, TimedOut, Failed };

// Waits until the child has ended (without reaping it) or the deadline passes. The exit test
// comes before the deadline test, so a child that ended is reported as ended.
WaitOutcome wait_for_exit(pid_t pid, std::chrono::steady_clock::time_point deadline, int& err) {
    auto exited = [&]() -> int {  // 1 ended, 0 running, -1 failure
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno != EINTR) {
                err = errno;
                return -1;
            }
        }
        return info.si_pid == pid ? 1 : 0;
    };
    int pidfd = open_pidfd(pid);
    while (true) {
        int state = exited();
        if (state < 0) {
            if (pidfd >= 0) close(pidfd);
            return WaitOutcome::Failed;
        }
        if (state > 0) {
            if (pidfd >= 0) close(pidfd);
            return WaitOutcome::Exited;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            if (pidfd >= 0) close(pidfd);
            return WaitOutcome::TimedOut;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        if (pidfd >= 0) {
            // The descriptor turns readable the moment the child ends: no polling delay.
            pollfd p{pidfd, POLLIN, 0};
            int wait_ms = static_cast<int>(std::min<long long>(left, 1000 * 60));
            if (poll(&p, 1, wait_ms) < 0 && errno != EINTR) {
                close(pidfd);
                pidfd = -1;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 50)));
        }
    }
}

void reap(pid_t pid, int& status) {
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = 0;
            return;
        }
    }
}

std::optional<fs::path> resolve_program(const fs::path& program) {
    if (program.empty()) return std::nullopt;
    if (program.native().find('/') == std::string::npos)
        return find_program_on_path(program.native());
    std::error_code ec;
    auto abs = fs::absolute(program, ec);
    if (ec) return std::nullopt;
    return abs;
}

// The program, argv, envp and working folder of one child, built before the fork.
struct PreparedExec {
    std::vector<std::string> arg_store, env_store;
    std::vector<char*> argv, envp;
    std::string working_dir;

    // False when the program cannot be found.
    bool prepare(const ProcessCommand& command) {
        auto program = resolve_program(command.program);
        if (!program) return false;
        arg_store.reserve(command.args.size() + 1);
        arg_store.push_back(program->native());
        for (auto& a : command.args) arg_store.push_back(a);
        for (auto& a : arg_store) argv.push_back(a.data());
        argv.push_back(nullptr);

        env_store = program_environment(command.env);
        for (auto& e : env_store) envp.push_back(e.data());
        envp.push_back(nullptr);

        if (!command.working_dir.empty()) {
            std::error_code ec;
            working_dir = fs::absolute(command.working_dir, ec).native();
            if (ec) working_dir = command.working_dir.native();
        }
        return true;
    }

    SpawnRequest request() const {
        SpawnRequest req;
        req.program = arg_store.front().c_str();
        req.argv = argv.data();
        req.envp = envp.data();
        req.working_dir = working_dir.empty() ? nullptr : working_dir.c_str();
        return req;
    }
};

}  // namespace

void kill_all_children() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (pid_t pid : r.pids) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
}

std::size_t running_child_count() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.pids.size();
}

std::optional<fs::path> find_program_on_path(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    auto path = env_var("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = *path;
    while (true) {
        auto colon = rest.find(':');
        auto dir = rest.substr(0, colon);
        // An empty or relative entry would make the result depend on our working folder.
        if (!dir.empty() && dir.front() == '/') {
            fs::path candidate = fs::path(dir) / name;
            struct stat st {};
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

Result<ProcessOutput> run_process_with_timeout(const ProcessCommand& command,
                                               std::uint64_t timeout_seconds,
                                               std::string_view label) {
    kill_children_at_exit_once();

    const std::string name(label);
    const auto n = next_temp_file_number();
    const auto pid_text = std::to_string(getpid());
    const auto dir = runtime_dir();
    OutputFile out, err;
    for (auto* file : {&out, &err}) {
        auto pattern = file == &out ? kProcessOutPattern : kProcessErrPattern;
        auto path = dir.empty() ? fs::path() : dir / fill_temp_name(pattern, pid_text, n);
        auto fd = create_exclusive(path);
        if (!fd) {
            out.discard();
            return fail(name + ": 建临时文件失败: " + fd.error());
        }
        file->path = path;
        file->fd = *fd;
    }

    PreparedExec exec;
    if (!exec.prepare(command)) {
        out.discard();
        err.discard();
        return fail(name + "启动失败: " + error_text(ENOENT));
    }

    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) {
        int e = errno;
        out.discard();
        err.discard();
        return fail(name + "启动失败: " + error_text(e));
    }
    SpawnRequest req = exec.request();
    req.stdin_fd = null_fd;
    req.stdout_fd = out.fd;
    req.stderr_fd = err.fd;
    Spawner::instance().spawn(req);
    close(null_fd);
    if (req.pid < 0) {
        out.discard();
        err.discard();
        return fail(name + "启动失败: " + error_text(req.error));
    }

    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(std::min<std::uint64_t>(timeout_seconds, 1u << 30));
    int wait_error = 0;
    auto outcome = wait_for_exit(req.pid, deadline, wait_error);
    if (outcome == WaitOutcome::Failed) {
        forget_child(req.pid);
        out.discard();
        err.discard();
        return fail(name + "等待失败: " + error_text(wait_error));
    }
    if (outcome == WaitOutcome::TimedOut) {
        kill(-req.pid, SIGKILL);
        kill(req.pid, SIGKILL);
    }
    forget_child(req.pid);
    int status = 0;
    reap(req.pid, status);

    ProcessOutput result;
    result.stdout_bytes = out.read_all_and_remove();
    result.stderr_bytes = err.read_all_and_remove();
    if (outcome == WaitOutcome::TimedOut)
        return fail(name + "超时（" + std::to_string(timeout_seconds) + "s），已终止");
    result.exit_code = exit_code_of(status);
    return result;
}

}  // namespace vistelo::platform

namespace vistelo::platform {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

Result<PipedProcess> start_piped_process(const ProcessCommand& command) {
    kill_children_at_exit_once();

    PreparedExec exec;
    if (!exec.prepare(command)) return fail(error_text(ENOENT));
    // Our ends are close-on-exec; the child's ends become its standard input and output.
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0) return fail(error_text(errno));
    if (pipe2(out, O_CLOEXEC) != 0) {
        int e = errno;
        close_fd(in[0]);
        close_fd(in[1]);
        return fail(error_text(e));
    }
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) {
        int e = errno;
        for (int* fd : {&in[0], &in[1], &out[0], &out[1]}) close_fd(*fd);
        return fail(error_text(e));
    }
    SpawnRequest req = exec.request();
    req.stdin_fd = in[0];
    req.stdout_fd = out[1];
    req.stderr_fd = null_fd;
    Spawner::instance().spawn(req);
    close_fd(in[0]);
    close_fd(out[1]);
    close(null_fd);
    if (req.pid < 0) {
        close_fd(in[1]);
        close_fd(out[0]);
        return fail(error_text(req.error));
    }
    // A write to an engine that has ended must fail with EPIPE, not end the program.
    static std::once_flag no_sigpipe;
    std::call_once(no_sigpipe, [] { signal(SIGPIPE, SIG_IGN); });
    return PipedProcess{req.pid, in[1], out[0]};
}

void end_piped_process(PipedProcess& child) {
    close_fd(child.stdin_fd);
    if (child.pid > 0) {
        kill(-child.pid, SIGKILL);
        kill(child.pid, SIGKILL);
        forget_child(child.pid);
        int status = 0;
        reap(child.pid, status);
        child.pid = -1;
    }
}

}  // namespace vistelo::platform

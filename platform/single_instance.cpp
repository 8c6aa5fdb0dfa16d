/*
 * Makes one process per folder the primary, decided by an flock, and passes the messages of later
 * launches to it over a Unix socket. claim_instance either takes the lock, listens and hands its
 * descriptors to an InstanceServer, or connects and forwards its message. The server's thread
 * collects each message until the peer shuts down its sending side, delivers it and answers with
 * one byte. Messages that come before a handler is set are queued. The lock outlives the socket
 * file, so only the lock's holder removes that file.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace vistelo::platform {

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// Limit in bytes for one message; a longer one is dropped whole, not cut.
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr std::size_t kMaxOpen = 64;
constexpr int kAckTimeoutMs = 5000;
constexpr auto kClaimPatience = std::chrono::seconds(5);

bool fill_address(sockaddr_un& addr, const std::string& path) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // One byte must stay free for the terminating zero, which the memset has already put there.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

std::optional<uid_t> peer_uid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return cred.uid;
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Waits until `fd` is readable or `timeout_ms` passed; false on time-out or error.
bool wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int r = poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the program.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// NotListening makes claim_instance try again until its patience runs out; Failed ends the claim
// at once.
enum class Forward { Done, NotListening, Failed };

Forward forward_message(const std::string& address, const std::string& message,
                        std::string& error) {
    sockaddr_un addr{};
    if (!fill_address(addr, address)) {
        error = "socket path too long";
        return Forward::Failed;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno_text("socket");
        return Forward::Failed;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // close may change errno, so it is kept for the tests and the error text.
        int err = errno;
        close(fd);
        // ENOENT means the socket file is not there, ECONNREFUSED that nobody listens on it; both
        // can pass while a primary starts or ends.
        if (err == ENOENT || err == ECONNREFUSED || err == EAGAIN) return Forward::NotListening;
        errno = err;
        error = errno_text("connect");
        return Forward::Failed;
    }
    auto uid = peer_uid(fd);
    // Checked before anything is sent, so the message reaches only a process of our own user.
    if (!uid || !peer_allowed(*uid, geteuid())) {
        close(fd);
        error = "the instance socket belongs to another user";
        return Forward::Failed;
    }
    if (!write_all(fd, message.data(), message.size())) {
        error = errno_text("send");
        close(fd);
        return Forward::Failed;
    }
    // The message carries no length: this end of stream is what makes the primary take it as
    // whole. Without it the connection would run into the read deadline and be dropped.
    shutdown(fd, SHUT_WR);
    // The acknowledgement says the primary has the message; a primary too busy to answer has
    // read it all the same, so a missing one is not a failure.
    if (wait_readable(fd, kAckTimeoutMs)) {
        char ack;
        (void)!recv(fd, &ack, 1, 0);
    }
    close(fd);
    return Forward::Done;
}

}  // namespace

bool peer_allowed(uid_t peer_uid, uid_t own_uid) { return peer_uid == own_uid; }

// A path too long for sun_path goes through the open folder descriptor instead, as in
// "/proc/self/fd/7/instance.sock" with 29 characters. That form holds only in this process and
// only while dir_fd stays open. Launches may use different numbers and still reach the same file.
std::string socket_address(const fs::path& dir, int dir_fd, const std::string& socket_name) {
    std::string plain = (dir / socket_name).string();
    if (plain.size() < sizeof(sockaddr_un::sun_path)) return plain;
    return "/proc/self/fd/" + std::to_string(dir_fd) + "/" + socket_name;
}

// Takes over the three descriptors and closes them in the destructor. The thread starts in the
// body, when the members it uses are initialised.
InstanceServer::InstanceServer(int lock_fd, int dir_fd, int listen_fd, std::string socket_name,
                               std::chrono::milliseconds read_deadline)
    : lock_fd_(lock_fd),
      dir_fd_(dir_fd),
      listen_fd_(listen_fd),
      wake_fd_(eventfd(0, EFD_CLOEXEC)),
      socket_name_(std::move(socket_name)),
      read_deadline_(read_deadline) {
    thread_ = std::thread([this] { serve(); });
}

InstanceServer::~InstanceServer() {
    std::uint64_t one = 1;
    // Makes the eventfd readable, which ends serve's poll even when no connection is open.
    if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
    // The thread must be gone before its descriptors are closed. It also runs the handler, so a
    // handler must not destroy the server: the thread would join itself.
    if (thread_.joinable()) thread_.join();
    // Still holding the lock, so the socket file is ours to remove.
    unlinkat(dir_fd_, socket_name_.c_str(), 0);
    close(listen_fd_);
    if (wake_fd_ >= 0) close(wake_fd_);
    close(dir_fd_);
    // Closing the descriptor releases the lock and lets another launch become primary. It comes
    // after the unlink, which could otherwise remove the new primary's socket.
    close(lock_fd_);
}

void InstanceServer::set_handler(Handler handler) {
    // Held until the queue is handed over, so a message arriving meanwhile waits in deliver and
    // cannot overtake the older ones.
    std::lock_guard order(deliver_mutex_);
    std::vector<std::string> queued;
    {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
        queued.swap(queued_);
    }
    for (auto& m : queued) handler_(std::move(m));
}

void InstanceServer::deliver(std::string message) {
    std::lock_guard order(deliver_mutex_);
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        if (!handler_) {
            queued_.push_back(std::move(message));
            return;
        }
        // Copied so that the handler runs without mutex_; deliver_mutex_ stays held and keeps the
        // calls one at a time.
        handler = handler_;
    }
    handler(std::move(message));
}

namespace {

// A launch being received: what it sent so far and when it must have finished.
struct Incoming {
    int fd;
    std::string message;
    std::chrono::steady_clock::time_point deadline;
};

// More keeps the connection open; Dropped closes it without delivering or answering.
enum class Read { More, Whole, Dropped };

// Takes what the peer has sent; Whole once it shut its side down.
Read read_available(Incoming& in) {
    char buf[4096];
    for (;;) {
        ssize_t n = recv(in.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Read::More : Read::Dropped;
        if (n == 0) return Read::Whole;
        // Tested before appending: a message of exactly kMaxMessage bytes still passes.
        if (in.message.size() + static_cast<std::size_t>(n) > kMaxMessage) return Read::Dropped;
        in.message.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

// Every connection is read as its bytes arrive, each against its own deadline, so a peer that
// connects and stays silent delays no other launch.
void InstanceServer::serve() {
    std::vector<Incoming> open;
    std::vector<pollfd> fds;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // With no open connection there is no deadline, and -1 lets poll sleep until a launch or
        // the wake-up.
        int timeout = -1;
        for (const auto& in : open) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(in.deadline - now).count();
            // The cast cuts fractions off, so 0.4 ms left would become 0 and make poll spin;
            // adding 1 makes it wait past the deadline.
            int ms = static_cast<int>(std::max<std::int64_t>(left, 0) + 1);
            if (timeout < 0 || ms < timeout) timeout = ms;
        }
        fds.clear();
        // The slots are fixed: 0 is the wake-up, 1 the listener, and connection i sits at i + 2,
        // which the loop below relies on.
        fds.push_back({wake_fd_, POLLIN, 0});
        // At the cap the listener waits: the backlog holds further peers until one finishes.
        fds.push_back({listen_fd_, static_cast<short>(open.size() < kMaxOpen ? POLLIN : 0), 0});
        for (const auto& in : open) fds.push_back({in.fd, POLLIN, 0});
        int r = poll(fds.data(), fds.size(), timeout);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (wake_fd_ >= 0 && fds[0].revents) break;
        // The existing connections first: `open` grows below.
        std::vector<Incoming> still;
        const auto after = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < open.size(); ++i) {
            Incoming& in = open[i];
            Read got = fds[i + 2].revents ? read_available(in) : Read::More;
            // Only an unfinished message is subject to the deadline; one that turns out whole in
            // this round is delivered even if late.
            if (got == Read::More && after < in.deadline) {
                still.push_back(std::move(in));
                continue;
            }
            if (got == Read::Whole) {
                // The handler runs on this thread before the answer goes out, so a slow one holds
                // up all other connections. The answer therefore means handled or queued.
                deliver(std::move(in.message));
                write_all(in.fd, "1", 1);
            }
            close(in.fd);
        }
        open = std::move(still);
        // One connection is accepted per round; poll reports the listener again at once if more
        // are waiting.
        if (fds[1].revents & POLLIN) {
            int conn = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (conn < 0) continue;
            auto uid = peer_uid(conn);
            if (!uid || !peer_allowed(*uid, geteuid())) {
                close(conn);
                continue;
            }
            // Added after the loop over the old connections, because this one has no slot in `fds`
            // until the next round.
            open.push_back({conn, {}, after + read_deadline_});
        }
    }
    for (const auto& in : open) close(in.fd);
}

InstanceClaim claim_instance(const fs::path& dir, const std::string& message,
                             std::chrono::milliseconds read_deadline) {
    InstanceClaim claim;
    // O_PATH is enough, since the descriptor only serves as the base for openat, unlinkat and the
    // /proc path.
    int dir_fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        claim.error = errno_text("open instance folder");
        return claim;
    }
    // The lock file is left in place on exit: if it were deleted, a launch could lock a new file
    // while another still held the old one. O_CLOEXEC keeps an executed child from inheriting the
    // descriptor and with it the lock.
    int lock_fd = openat(dir_fd, kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) {
        claim.error = errno_text("open instance lock");
        close(dir_fd);
        return claim;
    }
    const std::string address = socket_address(dir, dir_fd, kSocketName);
    auto deadline = std::chrono::steady_clock::now() + kClaimPatience;
    // Each round tries the lock before the socket, so a launch that meets an ending primary takes
    // its place instead of failing.
    for (;;) {
        if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
            // bind refuses a path that exists, and holding the lock shows that no running primary
            // still uses this file.
            unlinkat(dir_fd, kSocketName, 0);  // left by a primary that died
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            if (fd < 0 || !fill_address(addr, address) ||
                bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                listen(fd, 16) != 0) {
                claim.error = errno_text("listen on instance socket");
                if (fd >= 0) close(fd);
                close(lock_fd);
                close(dir_fd);
                return claim;
            }
            claim.outcome = InstanceClaim::Outcome::Primary;
            // From here the server owns all three descriptors, so this path returns without
            // closing them.
            claim.server =
                std::make_unique<InstanceServer>(lock_fd, dir_fd, fd, kSocketName, read_deadline);
            return claim;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            claim.error = errno_text("lock instance");
            break;
        }
        Forward f = forward_message(address, message, claim.error);
        if (f == Forward::Done) {
            claim.outcome = InstanceClaim::Outcome::Forwarded;
            break;
        }
        if (f == Forward::Failed) break;
        // The primary holds the lock but is not listening yet, or is just ending.
        if (std::chrono::steady_clock::now() >= deadline) {
            claim.error = "the running instance does not listen";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // This launch never got the lock, and closing its own open file leaves the primary's lock
    // untouched.
    close(lock_fd);
    close(dir_fd);
    return claim;
}

}  // namespace vistelo::platform

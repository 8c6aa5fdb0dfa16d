// One running instance per user: a lock file elects the primary, which listens on an AF_UNIX
// socket beside it; a later launch connects and hands over one message, then ends.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vistelo::platform {

namespace fs = std::filesystem;

// Only a peer running as the same user may hand us a launch (and receive one from us).
bool peer_allowed(uid_t peer_uid, uid_t own_uid);

// The address to bind or connect for `socket_name` inside the folder open as `dir_fd`: the
// plain path when it fits sun_path, otherwise the same file reached through /proc/self/fd.
std::string socket_address(const fs::path& dir, int dir_fd, const std::string& socket_name);

// The primary's listener. Messages that arrive before a handler is set wait for it.
class InstanceServer {
  public:
    using Handler = std::function<void(std::string message)>;

    ~InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    // Hands every message received so far, then each new one, to `handler` on the listener's
    // thread.
    void set_handler(Handler handler);

    // Takes ownership of the held lock, the folder and the listening socket. A peer that has not
    // sent its whole message within `read_deadline` of connecting is dropped.
    InstanceServer(int lock_fd, int dir_fd, int listen_fd, std::string socket_name,
                   std::chrono::milliseconds read_deadline);

  private:
    void serve();
    void deliver(std::string message);

    int lock_fd_;
    int dir_fd_;
    int listen_fd_;
    int wake_fd_;
    std::string socket_name_;
    std::chrono::milliseconds read_deadline_;
    std::mutex deliver_mutex_;  // keeps messages in order while a late handler catches up
    std::mutex mutex_;
    Handler handler_;
    std::vector<std::string> queued_;
    std::thread thread_;
};

struct InstanceClaim {
    enum class Outcome {
        Primary,    // we hold the lock and listen; `server` is set
        Forwarded,  // the running instance took `message`; this process should end
        Failed,     // neither worked; `error` says why, and the process runs on its own
    };
    Outcome outcome = Outcome::Failed;
    std::unique_ptr<InstanceServer> server;
    std::string error;
};

// How long a connected peer has to hand over its whole message.
inline constexpr std::chrono::milliseconds kInstanceReadDeadline{2000};

// Takes the instance lock in `dir` (a private folder of ours), or forwards `message` to the
// process that holds it. Every descriptor it opens is close-on-exec.
InstanceClaim claim_instance(const fs::path& dir, const std::string& message,
                             std::chrono::milliseconds read_deadline = kInstanceReadDeadline);

}  // namespace vistelo::platform

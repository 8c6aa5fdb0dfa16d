/*
 * Checks that the first process to claim an instance folder becomes the primary and that later
 * launches hand it their message. The user check, the launch message and the socket address are
 * tested as plain functions. The process tests claim a folder in the test process, fork a child
 * that claims the same folder, and read the child's outcome from its exit code. Meanwhile the
 * message reaches an Inbox through the handler set on the primary's server.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/known_folders.h"
#include "platform/single_instance.h"
#include "src/single_instance.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using platform::InstanceClaim;

TEST(SingleInstance, OnlyTheSameUserMayForward) {
    // Each case is peer, own, expected. Only equal ids pass: root is refused as the peer of an
    // ordinary user, just as the reverse is.
    const std::tuple<uid_t, uid_t, bool> cases[] = {
        {1000, 1000, true}, {1001, 1000, false}, {0, 1000, false}, {1000, 0, false}, {0, 0, true},
    };
    for (auto [peer, own, want] : cases)
        EXPECT_EQ(platform::peer_allowed(peer, own), want) << peer << " vs " << own;
}

TEST(SingleInstance, LaunchMessageRoundTrip) {
    // The semicolon and the non-ASCII names would not survive an encoding that joins arguments
    // with a separator or keeps only ASCII.
    SecondLaunch in{{"/usr/bin/vistelo", "--select", "a;b", "图片.jpg"}, "/home/u/相册"};
    auto out = decode_second_launch(encode_second_launch(in));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->args, in.args);
    EXPECT_EQ(out->cwd, in.cwd);
    for (const char* bad :
         {"", "[]", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[]}",
          "{\"args\":\"x\",\"cwd\":\"/\"}", "{\"args\":[],\"cwd\":null}", "not json"})
        EXPECT_FALSE(decode_second_launch(bad)) << bad;
}

TEST(SingleInstance, SocketAddressFitsSunPath) {
    EXPECT_EQ(platform::socket_address("/run/user/1000/vistelo", 7, "instance.sock"),
              "/run/user/1000/vistelo/instance.sock");
    // 125 characters, more than the 108 bytes Linux gives sun_path. The address then goes through
    // the folder's open descriptor, here 7, and its length no longer depends on the folder's.
    std::string deep = "/tmp/" + std::string(120, 'd');
    EXPECT_EQ(platform::socket_address(deep, 7, "instance.sock"), "/proc/self/fd/7/instance.sock");
}

// Collects what the primary receives.
struct Inbox {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> messages;
    void add(std::string s) {
        // Guards the list between the caller of the handler and the test that waits in wait_for.
        std::lock_guard lock(m);
        messages.push_back(std::move(s));
        cv.notify_all();
    }
    bool wait_for(std::size_t n) {
        std::unique_lock lock(m);
        // Counts all messages so far, so it returns at once when they came before the call. False
        // means that 20 seconds passed with fewer than n.
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return messages.size() >= n; });
    }
};

// Runs claim_instance in a child process; answers its exit code: 0 forwarded, 1 primary, 2 failed.
int claim_in_child(const fs::path& dir, const std::string& message) {
    pid_t pid = fork();
    if (pid == 0) {
        auto claim = platform::claim_instance(dir, message);
        // _exit skips the destructors and exit handlers the child copied from the test process, so
        // test output buffered before the fork is not written twice.
        _exit(claim.outcome == InstanceClaim::Outcome::Forwarded ? 0
              : claim.outcome == InstanceClaim::Outcome::Primary ? 1
                                                                 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which matches none of the three outcomes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A raw connection to the primary's socket in `dir`; -1 when it fails.
int connect_peer(const fs::path& dir) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir / "instance.sock").string();
    // The copy includes the terminating zero, so the whole path must fit sun_path. Only tests with
    // the short runtime folder connect this way.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The parameter picks the folder: false for a short path, true for one whose socket path does not
// fit sun_path.
class InstanceDir : public ::testing::TestWithParam<bool> {};

TEST_P(InstanceDir, SecondProcessForwardsToThePrimary) {
    testing::TempHome home;
    fs::path dir = home.runtime() / "vistelo";
    if (GetParam()) dir = home.root() / std::string(100, 'l') / "vistelo";  // beyond sun_path
    ASSERT_TRUE(platform::ensure_private_dir(dir));

    std::vector<bool> open_before;
    // Notes which of the first 256 descriptors were open before the claim, so that those inherited
    // from the test runner are not checked for the close-on-exec flag.
    for (int fd = 0; fd < 256; ++fd) open_before.push_back(fcntl(fd, F_GETFD) >= 0);
    auto primary = platform::claim_instance(dir, "unused");
    ASSERT_EQ(primary.outcome, InstanceClaim::Outcome::Primary) << primary.error;
    // The lock and the socket must never pass to a program we start.
    for (int fd = 0; fd < 256; ++fd) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !open_before[fd]) {
            EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << fd;
        }
    }

    EXPECT_EQ(claim_in_child(dir, "first"), 0);  // before a handler: kept for it
    Inbox inbox;
    primary.server->set_handler([&](std::string m) { inbox.add(std::move(m)); });
    EXPECT_EQ(claim_in_child(dir, "second"), 0);
    ASSERT_TRUE(inbox.wait_for(2));
    // The order counts too: the message kept from before the handler was set comes ahead of the
    // later one.
    EXPECT_EQ(inbox.messages, (std::vector<std::string>{"first", "second"}));

    // Once the primary is gone the next launch takes its place, over the stale socket file.
    primary.server.reset();
    EXPECT_EQ(claim_in_child(dir, "third"), 1);
}

INSTANTIATE_TEST_SUITE_P(ShortAndLongFolder, InstanceDir, ::testing::Bool());

TEST(SlowSingleInstance, SilentPeerIsDroppedAndOthersStillArrive) {
    testing::TempHome home;
    fs::path dir = home.runtime() / "vistelo";
    ASSERT_TRUE(platform::ensure_private_dir(dir));
    auto primary = platform::claim_instance(dir, "unused");
    ASSERT_EQ(primary.outcome, InstanceClaim::Outcome::Primary);
    Inbox inbox;
    primary.server->set_handler([&](std::string m) { inbox.add(std::move(m)); });

    // A peer that connects and never finishes its message is dropped at its deadline.
    int fd = connect_peer(dir);
    ASSERT_GE(fd, 0);
    // Four bytes without closing the stream leave the message unfinished, as the listener cannot
    // know that no more will follow.
    ASSERT_EQ(write(fd, "half", 4), 4);
    EXPECT_EQ(claim_in_child(dir, "whole"), 0);
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.messages, std::vector<std::string>{"whole"});
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1);
    char c;
    // A read of 0 is the end of the stream, so the peer was closed without being sent a reply.
    EXPECT_EQ(recv(fd, &c, 1, 0), 0) << "the listener closes the silent peer";
    close(fd);
}

TEST(SingleInstance, SilentPeersDoNotHoldUpALaunch) {
    testing::TempHome home;
    fs::path dir = home.runtime() / "vistelo";
    ASSERT_TRUE(platform::ensure_private_dir(dir));
    // Silent peers would hold a listener that serves one at a time for a minute each.
    auto primary = platform::claim_instance(dir, "unused", std::chrono::minutes(1));
    ASSERT_EQ(primary.outcome, InstanceClaim::Outcome::Primary);
    Inbox inbox;
    primary.server->set_handler([&](std::string m) { inbox.add(std::move(m)); });
    std::vector<int> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(connect_peer(dir));
        ASSERT_GE(silent.back(), 0);
    }
    ASSERT_EQ(write(silent[0], "half", 4), 4);
    EXPECT_EQ(claim_in_child(dir, "whole"), 0);
    // Inbox waits 20 seconds and a silent peer may stay for a minute, so waiting out even one of
    // the three first would fail here.
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.messages, std::vector<std::string>{"whole"});
    primary.server.reset();  // before the peers hang up, which would hand over what they sent
    for (int fd : silent) close(fd);
}

TEST(SingleInstance, SelfRestartedProcessStaysOutside) {
    testing::TempHome home;
    EXPECT_EQ(enter_single_instance({{"vistelo"}, "/"}, true), InstanceRole::Alone);
    // The missing lock file shows that the role was given without claiming the folder.
    EXPECT_FALSE(fs::exists(home.runtime() / "vistelo" / "instance.lock"));
}

TEST(SingleInstance, WithoutRuntimeFolderTheCacheFolderServes) {
    testing::TempHome home;
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(enter_single_instance({{"vistelo"}, "/"}, false), InstanceRole::Primary);
    const fs::path dir = home.cache() / "vistelo";
    EXPECT_TRUE(fs::is_socket(dir / "instance.sock"));
    // Exactly 0700: the owner has full access, group and others none.
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    // A second process of ours now forwards to this one.
    Inbox inbox;
    // Joins the folder and the last argument into one string, so a single comparison shows that
    // both fields arrived.
    on_second_launch([&](SecondLaunch l) { inbox.add(l.cwd + "|" + l.args.back()); });
    EXPECT_EQ(claim_in_child(dir, encode_second_launch({{"vistelo", "b.jpg"}, "/w"})), 0);
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.messages[0], "/w|b.jpg");
}

}  // namespace
}  // namespace vistelo

// Runs that end by the clock or by the death of the program; they wait on real time.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/process_runner.h"
#include "tests/support/test_env.h"

namespace vistelo::platform {
namespace {

using namespace std::chrono_literals;
using testing::TempHome;

// Gone, or a zombie nobody has reaped yet: either way no longer running.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // A reaped process has no stat file, so the read fails.
    if (!std::getline(stat, line)) return true;
    // The command name stands in parentheses and may hold a ')' of its own, so the last one
    // counts: in "7 (a) b) Z 1" the state letter is two characters after it.
    auto close_paren = line.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < line.size() &&
           (line[close_paren + 2] == 'Z' || line[close_paren + 2] == 'X');
}

TEST(ProcessDeadline, ChildPastItsDeadlineIsKilledWithTheLabel) {
    TempHome home;
    auto r = run_process_with_timeout({"/bin/sh", {"-c", "sleep 30"}, {}, {}}, 1, "RAW 解码组件");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "RAW 解码组件超时（1s），已终止");
    EXPECT_EQ(running_child_count(), 0u);
}

TEST(ProcessDeadline, ChildDiesWithAKilledProgram) {
    TempHome home;
    auto pid_file = home.root() / "child.pid";
    pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        // $$ is the shell's pid and exec keeps it for sleep, so the file names the process that
        // must die.
        std::string script = "echo $$ > '" + pid_file.string() + "'; exec sleep 300";
        execl(VISTELO_RUNNER_PARENT, VISTELO_RUNNER_PARENT, "/bin/sh", "-c", script.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when execl fails.
        _exit(127);
    }
    pid_t child = 0;
    for (int i = 0; i < 1000 && child == 0; ++i) {
        std::ifstream in(pid_file);
        // The file may be absent or still empty; a failed read sets child back to 0 and the loop
        // tries again, for about 10 s.
        if (!(in >> child)) child = 0;
        if (child == 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(child, 0);
    EXPECT_FALSE(process_gone(child));
    kill(parent, SIGKILL);
    int status;
    waitpid(parent, &status, 0);
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = process_gone(child);
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
    // Without this a failed run would leave sleep 300 behind.
    if (!gone) kill(child, SIGKILL);
}

}  // namespace
}  // namespace vistelo::platform

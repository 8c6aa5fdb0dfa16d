/*
 * Checks the rate limit on self-restarts, which rests on a timestamp file, and the detached spawn
 * of a child process. self_restart reads the stamp, compares it with the time passed in, and
 * either refuses or renews the stamp and runs both RestartActions callbacks. The callbacks here do
 * no more than count, so nothing is really restarted.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/detached_spawn.h"
#include "src/self_restart.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

TEST(SelfRestart, StampText) {
    // Zero stands for no usable stamp: stray letters, a minus sign and 2^64, one past the largest
    // value, all give it, while surrounding blanks and a plus sign are accepted.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"1700000000", 1700000000},
        {" 42\n", 42},
        {"+7", 7},
        {"", 0},
        {"abc", 0},
        {"-5", 0},
        {"12x", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", 0},
    };
    for (auto& [text, want] : cases) EXPECT_EQ(parse_restart_stamp(text), want) << text;
}

TEST(SelfRestart, AtMostOnceEvery600Seconds) {
    testing::TempHome home;
    const fs::path stamp = home.runtime() / "quorvant_self_restart.ts";
    const std::uint64_t now = 1'700'000'000;
    const std::tuple<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true},                // no stamp yet
        {std::to_string(now - 300), false},  // 300 s ago: refused
        {std::to_string(now - 599), false},
        {std::to_string(now - 600), true},  // 600 s ago: proceeds
        {"not a number", true},
        {std::to_string(now + 50), false},  // a stamp from the future holds back
    };
    for (auto& [content, allowed] : cases) {
        // Clears the previous row's stamp, so that the nullopt row really starts without a file.
        fs::remove(stamp);
        if (content) write_file(stamp, *content);
        int started = 0, ended = 0;
        RestartActions actions{[&] { ++started; }, [&] { ++ended; }};
        bool refused = self_restart("test", stamp, now, actions);
        EXPECT_EQ(refused, !allowed) << content.value_or("(none)");
        EXPECT_EQ(started, allowed ? 1 : 0);
        EXPECT_EQ(ended, allowed ? 1 : 0);
        // A refusal leaves the old stamp alone, so repeated attempts can't prolong the wait: in
        // the 599 s row the file still holds 1699999401.
        EXPECT_EQ(read_file(stamp), allowed ? std::to_string(now) : content.value_or(""));
    }
}

TEST(SelfRestart, UnwritableStampDoesNotPreventTheRestart) {
    testing::TempHome home;
    int started = 0;
    RestartActions actions{[&] { ++started; }, [] {}};
    EXPECT_FALSE(
        self_restart("test", home.root() / "missing" / "stamp.ts", 1'700'000'000, actions));
    EXPECT_EQ(started, 1);
}

TEST(SelfRestart, StampLivesInThePrivateRuntimeFolder) {
    testing::TempHome home;
    EXPECT_EQ(self_restart_stamp_path(), home.runtime() / "vistelo" / "quorvant_self_restart.ts");
}

TEST(SelfRestart, SpawnedProcessGetsOnlyStandardDescriptorsAndItsVariables) {
    testing::TempHome home;
    const fs::path out = home.root() / "child.txt";
    int leaked = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    // Below 3 it would pass for a standard descriptor in the child's listing.
    ASSERT_GE(leaked, 3);
    // A stale value in the parent shows that the variables given to the spawn override the
    // inherited ones.
    setenv("VISTELO_SELF_RESTART", "stale", 1);
    auto pid = platform::spawn_detached(
        "/bin/sh",
        {"sh", "-c",
         // No pipeline: the shell would hold the pipe's ends while ls looks at its descriptors.
         "exec > \"$0\"; echo \"$VISTELO_SELF_RESTART:$VISTELO_SELF_RESTART_PID\"; ls /proc/$$/fd",
         out.string()},
        {{"VISTELO_SELF_RESTART", "1"}, {"VISTELO_SELF_RESTART_PID", "4242"}});
    ASSERT_TRUE(pid) << pid.error();
    int status = 0;
    // Waiting also makes sure the child has finished writing before its output is read.
    ASSERT_EQ(waitpid(*pid, &status, 0), *pid);
    EXPECT_EQ(read_file(out), "1:4242\n0\n1\n2\n");
    // The variables were set for the child only.
    EXPECT_STREQ(std::getenv("VISTELO_SELF_RESTART"), "stale");
    EXPECT_EQ(std::getenv("VISTELO_SELF_RESTART_PID"), nullptr);
    unsetenv("VISTELO_SELF_RESTART");
    close(leaked);

    // A program that can't be executed comes back as an error, not as a pid.
    EXPECT_FALSE(platform::spawn_detached("/nonexistent/program", {"x"}, {}));
}

}  // namespace
}  // namespace vistelo

/*
 * Checks the decisions made at program start and the updater's helpers, first by direct calls and
 * at the end by running the built program and reading its exit code and error output. Some tests
 * change environment variables of the whole test process, so they can affect what runs after them.
 * The process tests fork real children, time the wait on them and reap them afterwards.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "src/entry.h"
#include "src/updater.h"

namespace vistelo {
namespace {

TEST(Entry, UpdateHelperSwitchIsExactAnywhere) {
    EXPECT_TRUE(wants_update_helper({"vistelo", "--apply-update"}));
    // The switch counts at whatever position it stands, even first, where the program name
    // normally is.
    EXPECT_TRUE(wants_update_helper({"vistelo", "--pid", "3", "--apply-update", "--target", "x"}));
    EXPECT_TRUE(wants_update_helper({"--apply-update"}));
    EXPECT_FALSE(wants_update_helper({"vistelo", "--Apply-Update"}));
    EXPECT_FALSE(wants_update_helper({"vistelo", "--apply-update=1"}));
    EXPECT_FALSE(wants_update_helper({"vistelo", "a.jpg"}));
}

TEST(Entry, RestartPidParsing) {
    // Surrounding blanks and one leading plus are accepted. The range is that of 32 unsigned bits:
    // 4294967295 is the largest value that fits, and 4294967296 gives no pid.
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"123", 123u},
        {"  42\t", 42u},
        {"+7", 7u},
        {"4294967295", 4294967295u},
        {"-1", std::nullopt},
        {"12ab", std::nullopt},
        {"", std::nullopt},
        {"4294967296", std::nullopt},
        {"1 2", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
    };
    for (auto& [text, want] : cases) EXPECT_EQ(parse_restart_pid(text), want) << "'" << text << "'";
}

TEST(Entry, RestartVariablesAreReadOnceAndRemoved) {
    setenv("VISTELO_SELF_RESTART", "", 1);
    setenv("VISTELO_SELF_RESTART_PID", " 99 ", 1);
    const RestartEnv& env = take_restart_env();
    EXPECT_TRUE(env.self_restarted);  // an empty value still counts as set
    EXPECT_EQ(env.restart_pid, std::optional<std::string>(" 99 "));
    EXPECT_EQ(std::getenv("VISTELO_SELF_RESTART"), nullptr);
    EXPECT_EQ(std::getenv("VISTELO_SELF_RESTART_PID"), nullptr);
    // Both variables are gone by now, so this answer can only come from what the first call kept.
    // The variables must therefore be set before the first call in the process.
    EXPECT_TRUE(take_restart_env().self_restarted);
}

TEST(Updater, SanitizeFileToken) {
    // Replacement goes by character, not by byte: the three UTF-8 bytes of 版 become one
    // underscore. In "v1-版本_2" two replacements join the underscore already there, giving three.
    const std::pair<const char*, const char*> cases[] = {
        {"1.16.0", "1.16.0"},     {"a b/c", "a_b_c"}, {"版", "_"},
        {"v1-版本_2", "v1-___2"}, {"", "unknown"},    {"😀x", "_x"},
    };
    for (auto& [in, out] : cases) EXPECT_EQ(sanitize_file_token(in), out) << in;
}

TEST(Updater, UpdateDirAndClock) {
    setenv("XDG_DATA_HOME", "/tmp/vistelo-data-test", 1);
    EXPECT_EQ(update_dir().value(), "/tmp/vistelo-data-test/Vistelo/update");
    auto now = now_unix_millis();
    auto sys = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    EXPECT_LT(std::llabs(static_cast<long long>(now) - sys), 1000);
}

TEST(Updater, WaitProcessExit) {
    // The child ends after 0.3 s but is not reaped here until waitpid below. An ended child that
    // still has its process entry must count as gone, or the wait would run to its 5 s limit.
    pid_t child = fork();
    if (child == 0) {
        usleep(300'000);
        // _exit skips the exit handlers and stdio buffers inherited from the test process, which
        // would otherwise run or be flushed twice.
        _exit(0);
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_process_exit(child, 5));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(2));
    waitpid(child, nullptr, 0);

    pid_t sleeper = fork();
    if (sleeper == 0) {
        sleep(30);
        _exit(0);
    }
    EXPECT_FALSE(wait_process_exit(sleeper, 1));
    // Killing and reaping the sleeper frees its pid, which the last check needs as a process that
    // no longer exists.
    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);

    // A process that does not exist counts as ended after 3 s of retrying.
    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_process_exit(sleeper, 8));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// Runs the program through the shell, appends its error output to err and returns the exit code,
// or -1 if it did not exit normally. Arguments are wrapped in single quotes, so they must not
// contain one.
int run_program(const std::vector<std::string>& args, std::string& err) {
    std::string cmd = "'" VISTELO_EXE "'";
    for (auto& a : args) cmd += " '" + a + "'";
    // The order matters: stderr is pointed at the pipe first, and only then is stdout sent away.
    cmd += " 2>&1 >/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 256> buf{};
    while (fgets(buf.data(), buf.size(), p)) err += buf.data();
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Entry, ProgramTakesTheHelperPathForTheSwitch) {
    for (auto args : std::vector<std::vector<std::string>>{{"--apply-update"},
                                                           {"--pid", "1", "--apply-update"}}) {
        std::string err;
        EXPECT_EQ(run_program(args, err), 2);
        EXPECT_EQ(err, "");  // missing arguments end the helper before it writes anything
    }
}

}  // namespace
}  // namespace vistelo

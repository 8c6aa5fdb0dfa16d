/*
 * Runs real shell children in a temporary home to pin down how programs are started, fed, ended
 * and given their environment. run_process_with_timeout blocks until the child ends or its
 * deadline passes and hands back output, error output and exit code; several of its tests also
 * check that no file stays in the runtime folder. start_piped_process instead returns while the
 * child runs, and the test talks through the pipe ends until end_piped_process. Environment
 * variables and the child count belong to the whole process, so tests put variables back and the
 * piped test compares the count with its earlier value.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/temp_file_names.h"
#include "platform/detached_spawn.h"
#include "platform/engine_environment.h"
#include "platform/known_folders.h"
#include "platform/process_runner.h"
#include "tests/support/test_env.h"

namespace vistelo::platform {
namespace {

using testing::TempHome;

ProcessCommand sh(std::string script) { return {"/bin/sh", {"-c", std::move(script)}, {}, {}}; }

// Files of ours left in the runtime folder.
std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a folder that does not exist gives an empty list instead of an
    // exception.
    for (auto& e : fs::directory_iterator(runtime_dir(), ec)) names.push_back(e.path().filename());
    return names;
}

TEST(ProcessRunner, CompletedRunsHandBackOutputAndExitCode) {
    TempHome home;
    using namespace std::string_literals;
    // The s suffix keeps the zero byte, so the first case expects three bytes; a plain literal
    // would stop after the a.
    struct Case {
        std::string script, out, err;
        std::uint32_t code;
    } cases[] = {
        {"printf 'a\\0b'; printf oops >&2; exit 3", "a\0b"s, "oops", 3},
        {"true", "", "", 0},
        {"exit 1", "", "", 1},
        {"kill -TERM $$", "", "", 128 + 15},  // ended by a signal: a failed exit
        {"cat; echo done", "done\n", "", 0},  // standard input is empty, not ours
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto r = run_process_with_timeout(sh(c.script), 30, "Tool");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->stdout_bytes, c.out);
        EXPECT_EQ(r->stderr_bytes, c.err);
        EXPECT_EQ(r->exit_code, c.code);
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST(ProcessRunner, WorkingFolderAndEnvironmentAdditions) {
    TempHome home;
    auto cmd = sh("pwd; echo \"$VISTELO_T1 $HOME\"");
    cmd.working_dir = home.root();
    cmd.env = {{"VISTELO_T1", "one"}, {"HOME", "/nowhere"}};
    auto r = run_process_with_timeout(cmd, 30, "Tool");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_bytes, home.root().string() + "\none /nowhere\n");
}

// What the program sets for the web engine's processes alone stays out of the programs it starts
// for the user, through either way of starting one; a value the user set is theirs and passes.
TEST(ProcessRunner, ProgramsGetTheUsersEnvironmentNotTheEngines) {
    TempHome home;
    setenv("VISTELO_T_USERS", "mine", 1);
    EXPECT_TRUE(set_for_engine("VISTELO_T_ENGINE", "engine"));
    EXPECT_FALSE(set_for_engine("VISTELO_T_USERS", "engine"));
    EXPECT_STREQ(std::getenv("VISTELO_T_ENGINE"), "engine");  // this process keeps it
    EXPECT_STREQ(std::getenv("VISTELO_T_USERS"), "mine");

    // ${NAME-unset} prints unset only for a variable that does not exist; one set to nothing would
    // print as empty, so the two cannot be confused.
    const std::string script = "echo \"${VISTELO_T_ENGINE-unset} $VISTELO_T_USERS\"";
    auto r = run_process_with_timeout(sh(script), 30, "Tool");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_bytes, "unset mine\n");

    // An override of the same name is the caller's choice.
    auto cmd = sh(script);
    cmd.env = {{"VISTELO_T_ENGINE", "asked"}};
    r = run_process_with_timeout(cmd, 30, "Tool");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_bytes, "asked mine\n");

    const auto out = home.root() / "detached.txt";
    // Here the list holds argv[0] as well, unlike in ProcessCommand. The child writes to a file
    // because its output is not handed back.
    auto pid = spawn_detached("/bin/sh", {"sh", "-c", script + " > '" + out.string() + "'"}, {});
    ASSERT_TRUE(pid) << pid.error();
    int status = 0;
    ASSERT_EQ(waitpid(*pid, &status, 0), *pid);
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "unset mine");

    // A variable the user never set disappears when given back, and the engine's list is empty
    // again for the tests that follow.
    give_back_from_engine("VISTELO_T_ENGINE");
    EXPECT_EQ(std::getenv("VISTELO_T_ENGINE"), nullptr);
    EXPECT_TRUE(engine_variables().empty());
    unsetenv("VISTELO_T_USERS");
}

// A folder put first in a list of folders for the engine: the user's list follows it there, comes
// back whole in the programs started for the user and here once given back.
TEST(ProcessRunner, AFolderPutFirstForTheEngineLeavesTheUsersListToPrograms) {
    TempHome home;
    const std::string script = "echo \"${VISTELO_T_PATH-unset}\"";
    // The empty list is a case of its own: the engine sees /ours with no colon after it, while
    // programs still get the variable, set to nothing.
    struct Case {
        const char* users;  // null: unset
        const char* engine;
        const char* program;
    };
    for (const Case& c :
         {Case{"/opt/mine:/opt/theirs", "/ours:/opt/mine:/opt/theirs", "/opt/mine:/opt/theirs"},
          Case{nullptr, "/ours", "unset"}, Case{"", "/ours", ""}}) {
        SCOPED_TRACE(c.users ? c.users : "unset");
        if (c.users) setenv("VISTELO_T_PATH", c.users, 1);
        prepend_for_engine("VISTELO_T_PATH", "/old");
        prepend_for_engine("VISTELO_T_PATH", "/ours");  // again: replaces, never piles up
        EXPECT_STREQ(std::getenv("VISTELO_T_PATH"), c.engine);

        auto r = run_process_with_timeout(sh(script), 30, "Tool");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->stdout_bytes, std::string(c.program) + "\n");

        give_back_from_engine("VISTELO_T_PATH");
        if (c.users)
            EXPECT_STREQ(std::getenv("VISTELO_T_PATH"), c.users);
        else
            EXPECT_EQ(std::getenv("VISTELO_T_PATH"), nullptr);
        EXPECT_TRUE(engine_variables().empty());
        // The unset case relies on this, since it sets nothing itself and would otherwise find the
        // /opt list of the case before.
        unsetenv("VISTELO_T_PATH");
    }
}

TEST(ProcessRunner, ChildInheritsNoDescriptorOfOurs) {
    TempHome home;
    // A descriptor opened without close-on-exec, as a library might leave one.
    int fd = open("/dev/null", O_RDONLY);
    // Numbers 0 to 2 are the standard streams, which exist in a child anyway and would prove
    // nothing.
    ASSERT_GE(fd, 3);
    auto r = run_process_with_timeout(sh("if [ -e /proc/self/fd/" + std::to_string(fd) +
                                         " ]; then echo open; else echo closed; fi"),
                                      30, "Tool");
    close(fd);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_bytes, "closed\n");
}

TEST(ProcessRunner, StartFailuresNameTheLabel) {
    TempHome home;
    for (const char* program : {"/nonexistent/prog", "no-such-program-vistelo"}) {
        auto r = run_process_with_timeout({program, {}, {}, {}}, 30, "FFmpeg");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "FFmpeg启动失败: No such file or directory");
    }
    auto missing_dir = sh("true");
    missing_dir.working_dir = home.root() / "gone";
    auto r = run_process_with_timeout(missing_dir, 30, "RAW 解码组件");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "RAW 解码组件启动失败: No such file or directory");
    EXPECT_TRUE(leftovers().empty());
}

TEST(ProcessRunner, ExistingOutputNameIsNeverWrittenThrough) {
    TempHome home;
    // A symbolic link planted under the next output name must not be followed.
    auto n = next_temp_file_number() + 1;
    auto pid = std::to_string(getpid());
    auto target = home.root() / "victim";
    testing::write_file(target, "keep");
    // The call above took one number, so the run gets the one after it: had it returned 7, the
    // link is planted under 8.
    fs::create_symlink(target, runtime_dir() / fill_temp_name(kProcessOutPattern, pid, n));
    auto r = run_process_with_timeout(sh("echo overwritten"), 30, "Tool");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Tool: 建临时文件失败: File exists");
    EXPECT_EQ(testing::read_file(target), "keep");
}

TEST(ProcessRunner, ZeroDeadlineKillsARunningChildAtOnce) {
    TempHome home;
    auto r = run_process_with_timeout(sh("sleep 30"), 0, "FFmpeg 探测");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "FFmpeg 探测超时（0s），已终止");
    EXPECT_EQ(running_child_count(), 0u);
    EXPECT_TRUE(leftovers().empty());
}

TEST(ProcessRunner, ConcurrentRunsKeepTheirOutputsApart) {
    TempHome home;
    constexpr int kRuns = 12;
    // Sized before the threads start and written at one index per thread, so no lock is needed.
    std::vector<std::string> outs(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i)
        threads.emplace_back([&, i] {
            // With sh -c the first argument after the script becomes $0, so run 4 prints 4 three
            // times and a line from another run would show.
            auto r = run_process_with_timeout(
                {"/bin/sh",
                 {"-c", "for k in 1 2 3; do echo \"$0\"; done", std::to_string(i)},
                 {},
                 {}},
                30, "Tool");
            if (r) outs[i] = r->stdout_bytes;
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kRuns; ++i) {
        auto s = std::to_string(i) + "\n";
        EXPECT_EQ(outs[i], s + s + s);
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST(ProcessRunner, KillingAllChildrenEndsRunsAsFailedExits) {
    TempHome home;
    Result<ProcessOutput> r = fail("not run");
    std::thread t([&] { r = run_process_with_timeout(sh("exec sleep 60"), 120, "Tool"); });
    while (running_child_count() == 0) std::this_thread::yield();
    // The loop above waits until the child is counted; killing earlier would miss it and the sleep
    // would run its full 60 s.
    kill_all_children();
    t.join();
    ASSERT_TRUE(r) << r.error();
    // A signal gives 128 plus its number, here SIGKILL, so 137; unlike a passed deadline this is a
    // result and not an error.
    EXPECT_EQ(r->exit_code, 128u + 9);
}

// Reads from a piped child's output until a line feed (or its end).
std::string read_line(int fd) {
    // One byte is read at a time so that nothing after the line feed is swallowed; the next call
    // starts at the next line.
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

TEST(ProcessRunner, PipedChildrenTalkUntilEnded) {
    TempHome home;
    int stray = open("/dev/null", O_RDONLY);  // without close-on-exec
    ASSERT_GE(stray, 3);
    const auto before = running_child_count();
    // The script ends in sleep 100, so closing its input is not enough to end it;
    // end_piped_process has to stop it.
    auto child = start_piped_process(sh("if [ -e /proc/self/fd/" + std::to_string(stray) +
                                        " ]; then echo open; else echo closed; fi; echo oops >&2; "
                                        "while read -r l; do echo \"got $l\"; done; sleep 100"));
    close(stray);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(running_child_count(), before + 1);
    EXPECT_EQ(read_line(child->stdout_fd), "closed");
    ASSERT_EQ(write(child->stdin_fd, "one\n", 4), 4);
    EXPECT_EQ(read_line(child->stdout_fd), "got one");
    ASSERT_EQ(write(child->stdin_fd, "x\n", 2), 2);
    EXPECT_EQ(read_line(child->stdout_fd), "got x");

    // Copied first, as ending the process changes the struct.
    auto pid = child->pid;
    end_piped_process(*child);
    EXPECT_EQ(child->stdin_fd, -1);
    EXPECT_EQ(running_child_count(), before);
    EXPECT_NE(kill(pid, 0), 0);  // ended and reaped
    char c;  // the output ends with the child; error output never came through it
    EXPECT_EQ(read(child->stdout_fd, &c, 1), 0);
    // The read end stays open after end_piped_process, so that remaining output can be read;
    // closing it is the caller's part.
    close(child->stdout_fd);

    auto missing = start_piped_process({"/nonexistent/engine", {}, {}, {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::strerror(ENOENT));
}

TEST(ProcessRunner, TempNamesMatchTheirPatterns) {
    EXPECT_EQ(fill_temp_name(kRawInPattern, 12, 7u, "nef"), "raw_in_12_7.nef");
    // Matching gives back the pid, 12, and not the running number 7.
    EXPECT_EQ(match_temp_name(kRawInPattern, "raw_in_12_7.nef"), 12u);
    EXPECT_EQ(match_temp_name(kProcessErrPattern, "vistelo_proc_5_0.err"), 5u);
    // Near misses in turn: no number, a letter after the extension, a letter for the pid, an empty
    // extension, and a name of no pattern.
    for (auto name : {"vistelo_proc_5_.err", "vistelo_proc_5_0.errx", "ffmpeg_out_a_1.bmp",
                      "raw_in_1_2.", "photo.bmp"}) {
        for (auto& p : kTempNamePatterns)
            EXPECT_EQ(match_temp_name(p.pattern, name), std::nullopt) << name;
    }
}

TEST(ProcessRunner, FindsProgramsOnPathOnly) {
    EXPECT_EQ(find_program_on_path("sh").value_or("").filename(), "sh");
    EXPECT_EQ(find_program_on_path("no-such-program-vistelo"), std::nullopt);
    // A name with a slash is not joined to the folders on PATH.
    EXPECT_EQ(find_program_on_path("bin/sh"), std::nullopt);
}

}  // namespace
}  // namespace vistelo::platform

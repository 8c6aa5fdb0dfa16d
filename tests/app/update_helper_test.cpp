// The update helper mode of the real program, with fixture programs as the installed and the new
// version, and the whole road from the manifest to the helper.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "src/commands/commands.h"
#include "src/updater/apply.h"
#include "src/updater/package.h"
#include "src/updater/update_state.h"
#include "tests/app/update_fixtures.h"
#include "tests/support/command_call.h"
#include "tests/support/loopback_https.h"
#include "tests/support/test_env.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the children this
// process's environment, from which the fixture program reads XDG_DATA_HOME.
extern char** environ;

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

// A copy of the fixture program that behaves as `mode`, padded to the size of a real program.
std::string fixture_program(const std::string& mode) {
    // The zero padding brings the file to at least 1 MiB plus 16 bytes; the loader ignores bytes
    // behind the ELF contents, so the copy still runs. The tag must come last, because the fixture
    // takes the last match of "VISTELO-FIXTURE:" and its own code holds that text too.
    std::string bytes = slurp(VISTELO_UPDATE_FIXTURE_APP);
    bytes.resize(std::max<std::size_t>(bytes.size(), 1 << 20) + 16, '\0');
    return bytes + "VISTELO-FIXTURE:" + mode + "\n";
}

// The mode is set after writing, so the result does not depend on the umask.
void install(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0755)) {
    testing::write_file(path, bytes);
    fs::permissions(path, mode);
}

// The argument pointers refer to the strings in the local copy, which posix_spawn needs only until
// it returns. argv[0] is used as a path, without a search through PATH.
pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    return pid;
}

// Gives the exit code, or -1 when a signal ended the child, so a crash cannot pass for one of the
// expected codes 0, 1 and 2.
int wait_exit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Polls for a state the test needs; false when it does not come within the bound.
template <class F>
bool eventually(F pred, std::chrono::seconds bound = std::chrono::seconds(60)) {
    // The condition is tried before the deadline is looked at, so it is evaluated at least once
    // even with a bound of zero.
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Sets up an installed program with its component, a staged new component, and a running process
// in the role of the old program. Each test installs the new program itself, since its mode
// decides the outcome. home must stay the first member because the paths below are built from it.
class HelperTest : public ::testing::Test {
  protected:
    testing::TempHome home;
    fs::path app = home.root() / "app";
    fs::path target = app / "vistelo";
    fs::path update = home.data() / "Vistelo" / "update";
    fs::path source = update / "1.16.0" / "vistelo";
    fs::path staged_component = update / "1.16.0" / "plugin" / "ffmpeg";
    fs::path component = app / "plugin" / "ffmpeg";
    std::string old_bytes = fixture_program("old");
    pid_t old_process = -1;

    void SetUp() override {
        // 0750 differs from the 0755 of the new program, so a rollback that restores the bytes but
        // not the mode is noticed.
        install(target, old_bytes, fs::perms(0750));
        install(component / "ffmpeg", "old ffmpeg");
        install(staged_component / "ffmpeg", "new ffmpeg");
        // The process only has to exist and be killable; its pid goes to the helper as the one of
        // the old program.
        old_process = spawn({"/bin/sleep", "60"});
    }
    void TearDown() override {
        // run_helper sets the pid to -1 once it has reaped the process. Without this check kill
        // would get -1, which signals every process the user may signal.
        if (old_process > 0) {
            kill(old_process, SIGKILL);
            waitpid(old_process, nullptr, 0);
        }
    }

    // Each flag is followed by its value, which lets a test replace a value by looking for its
    // flag. The component target has to stay last, because the argument test cuts off the final
    // two entries. The version carries a "v" here, while the marker written by the fixture is
    // named ok-1.16.0.json without it.
    std::vector<std::string> helper_args() {
        return {VISTELO_EXE,
                "--apply-update",
                "--pid",
                std::to_string(old_process),
                "--target",
                target.string(),
                "--source",
                source.string(),
                "--new-version",
                "v1.16.0",
                "--update-dir",
                update.string(),
                "--component-source",
                staged_component.string(),
                "--component-target",
                component.string()};
    }

    // Runs the helper; the old process ends once the helper says it has taken over.
    int run_helper(const std::vector<std::string>& args) {
        // The ready file carries the pid of the old process in its name. If it does not appear
        // within 10 seconds, the old process is left running for TearDown, and only the helper's
        // exit code tells the test what happened.
        pid_t helper = spawn(args);
        const fs::path ready = update / ("helper-" + std::to_string(old_process) + ".ready");
        if (eventually([&] { return fs::exists(ready); }, std::chrono::seconds(10))) {
            EXPECT_EQ(slurp(ready), "ready");
            kill(old_process, SIGKILL);
            // A killed child keeps its pid as a zombie until it is reaped, so without this wait
            // the helper could still find the old process.
            waitpid(old_process, nullptr, 0);
            old_process = -1;
        }
        return wait_exit(helper);
    }

    std::string log() { return slurp(update / "apply.log"); }
    std::string runs() { return slurp(home.data() / "runs.log"); }
    // Looks at the names directly in dir, not in its subfolders, and throws if dir does not exist.
    bool leftovers(const std::string& prefix, const fs::path& dir) {
        for (auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().starts_with(prefix)) return true;
        return false;
    }

    // The installed files are the old ones again, with their mode; the old version runs again.
    void expect_rolled_back(const char* what) {
        // The target must hold the old bytes and mode, and no backup of the program or of the
        // component may remain beside it.
        EXPECT_EQ(slurp(target), old_bytes) << what;
        EXPECT_EQ(fs::status(target).permissions(), fs::perms(0750)) << what;
        EXPECT_FALSE(fs::exists(app / "vistelo.old")) << what;
        EXPECT_EQ(slurp(component / "ffmpeg"), "old ffmpeg") << what;
        EXPECT_FALSE(leftovers("ffmpeg.old-", app / "plugin")) << what;
        // The record's name takes the version as it was passed to the helper, with its "v".
        const std::string record = slurp(update / "failed-v1.16.0.json");
        EXPECT_NE(
            record.find(R"({"kind":"exe","reason":"新版启动失败或版本与更新包不一致，已回滚")"),
            std::string::npos)
            << record;
        EXPECT_NE(log().find("新版未在超时内上报首帧（或实际版本与清单不一致），回滚"),
                  std::string::npos)
            << log();
        // The restarted program writes its line on its own time, possibly after the helper has
        // ended, hence the polling. Only the end is compared because the failed version noted its
        // start first, for example "exit\nold\n".
        EXPECT_TRUE(eventually([&] { return runs().ends_with("old\n"); }))
            << what << ": " << runs();
    }
};

// Every case starts from valid arguments and spoils one value, so the logged text can only come
// from that check. Exit code 2 stands for refused arguments, as opposed to 1 after a rollback.
TEST_F(HelperTest, ArgumentsAreCheckedBeforeAnythingChanges) {
    struct Case {
        const char* what;
        std::vector<std::string> replace;  // flag, value
        const char* logged;                // null: nothing logged
    } cases[] = {
        {"pid 0", {"--pid", "0"}, "参数校验失败：pid 无效"},
        {"pid unparsable", {"--pid", "x1"}, nullptr},
        {"missing target", {"--target", (app / "none").string()}, "参数校验失败：目标程序不存在"},
        {"source outside", {"--source", target.string()}, "参数校验失败：新版本文件不在更新目录内"},
        {"component outside",
         {"--component-source", component.string()},
         "参数校验失败：组件暂存不在更新目录内"},
        {"component target",
         {"--component-target", (app / "plugin" / "other").string()},
         "参数校验失败：组件目标目录名异常"},
    };
    for (const auto& c : cases) {
        // Without the old log, the check for an absent file would fail on what an earlier case
        // wrote.
        fs::remove(update / "apply.log");
        install(source, fixture_program("ok:1.16.0"));
        auto args = helper_args();
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == c.replace[0]) args[i + 1] = c.replace[1];
        EXPECT_EQ(wait_exit(spawn(args)), 2) << c.what;
        if (c.logged) {
            // A refusal with a message comes after the start line, while the pid "x1" already
            // fails in parsing and leaves no log at all.
            EXPECT_NE(log().find("] start pid="), std::string::npos) << c.what;
            EXPECT_TRUE(log().ends_with(std::string(c.logged) + "\n")) << c.what << ": " << log();
        } else {
            EXPECT_FALSE(fs::exists(update / "apply.log")) << c.what;
        }
        EXPECT_EQ(slurp(target), old_bytes) << c.what;
    }
    // One component flag alone.
    auto args = helper_args();
    // Cuts off --component-target and its value, which leaves --component-source without its
    // partner.
    args.resize(args.size() - 2);
    EXPECT_EQ(wait_exit(spawn(args)), 2);
    EXPECT_TRUE(log().ends_with("参数校验失败：组件参数不成对\n")) << log();
}

TEST_F(HelperTest, NewVersionThatReportsReplacesTheFiles) {
    const std::string new_bytes = fixture_program("ok:1.16.0");
    install(source, new_bytes);
    EXPECT_EQ(run_helper(helper_args()), 0) << log();
    EXPECT_EQ(slurp(target), new_bytes);
    // The target had 0750 before, so the new file's own mode has replaced it.
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0755));
    EXPECT_EQ(slurp(component / "ffmpeg"), "new ffmpeg");
    EXPECT_FALSE(fs::exists(app / "vistelo.old"));
    EXPECT_FALSE(leftovers("ffmpeg.old-", app / "plugin"));
    // The marker that proved the start is removed after a success, so it cannot vouch for a later
    // update.
    EXPECT_FALSE(fs::exists(update / "ok-1.16.0.json"));
    EXPECT_FALSE(leftovers("failed-", update));
    EXPECT_TRUE(log().ends_with("] 更新成功\n")) << log();
    EXPECT_NE(log().find("] 解码组件已更新\n"), std::string::npos) << log();
    // One line means that the new version was started once and the old one not at all.
    EXPECT_EQ(runs(), "ok:1.16.0\n");
}

TEST_F(HelperTest, NewVersionThatEndsOrReportsAnotherVersionIsRolledBack) {
    // "exit" ends with code 3 and writes no marker. "wrong:1.99.0" writes ok-1.99.0.json, which
    // must not count as the report of 1.16.0.
    for (const char* mode : {"exit", "wrong:1.99.0"}) {
        // The second round needs the files of a fresh setup, and the record and run log of the
        // first must not satisfy its checks.
        fs::remove(home.data() / "runs.log");
        fs::remove(update / "failed-v1.16.0.json");
        install(target, old_bytes, fs::perms(0750));
        install(source, fixture_program(mode));
        fs::remove_all(component);
        install(component / "ffmpeg", "old ffmpeg");
        fs::remove_all(staged_component);
        install(staged_component / "ffmpeg", "new ffmpeg");
        // run_helper has ended the process of the round before, so the next helper needs a living
        // pid again.
        if (old_process < 0) old_process = spawn({"/bin/sleep", "60"});
        EXPECT_EQ(run_helper(helper_args()), 1) << mode << ": " << log();
        expect_rolled_back(mode);
    }
}

TEST_F(HelperTest, SlowNewVersionThatHangsIsKilledAndRolledBack) {
    // The fixture sleeps for 120 seconds without a marker, so the helper has to give up by its own
    // timeout.
    install(source, fixture_program("hang"));
    EXPECT_EQ(run_helper(helper_args()), 1) << log();
    expect_rolled_back("hang");
}

// From the manifest through the download and the hand-over to the helper, which installs a new
// version that reports its first frame.
TEST(UpdateRoad, ManifestToHelperToTheNewVersion) {
    testing::TempHome home;
    testing::LoopbackHttps server{home.root() / "server"};
    ASSERT_TRUE(server.running());
    const fs::path app = home.root() / "app";
    const fs::path target = app / "vistelo";
    const fs::path update = home.data() / "Vistelo" / "update";
    const std::string old_bytes = fixture_program("old");
    const std::string new_bytes = fixture_program("ok:1.16.0");
    install(target, old_bytes);
    ASSERT_TRUE(testing::write_zip(home.root() / "pkg.zip", {{"vistelo", new_bytes, 0100755}}));
    const std::string package = slurp(home.root() / "pkg.zip");
    server.put_file("pkg.zip", package);
    testing::write_file(home.root() / "h", package);

    // The program's temporary folder lies elsewhere than the installed copy.
    fs::create_directories(home.root() / "tmp");
    // refuse_portable_zip_run turns down a program below the temporary folder, so TMPDIR has to
    // point away from app before the commands run.
    setenv("TMPDIR", (home.root() / "tmp").c_str(), 1);
    pid_t old_process = spawn({"/bin/sleep", "60"});
    Context ctx;
    auto config = std::make_shared<UpdateConfig>();
    config->manifest_url = server.url("/update.json");
    config->http = config->download = server.options();
    config->program = target;
    config->helper = VISTELO_EXE;
    // The helper gets the pid of the sleeping process instead of this test's own, so that the test
    // can end the "old program" and live on.
    config->pid = old_process;
    config->version = "1.15.5";
    ctx.put(config);
    Dispatcher d(ctx);
    register_all_commands(d);

    // The hash is taken from the copy "h", since sha256_file_hex reads a file, and the URL needs
    // the port of the running server.
    nlohmann::json manifest = {{"version", "1.16.0"},
                               {"url", server.url("/pkg.zip")},
                               {"sha256", *sha256_file_hex(home.root() / "h")},
                               {"size", package.size()},
                               {"platform", "linux-x86_64"}};
    server.set_routes(
        {{"/update.json", {{"body", manifest.dump()}}}, {"/pkg.zip", {{"file", "pkg.zip"}}}});
    // The order matters: the check stores the manifest, the download stages the package it names,
    // and applying starts the helper on what was staged.
    auto checked = testing::call_command(d, "check_update_manifest_cmd", {});
    ASSERT_TRUE(checked.ok) << checked.text;
    auto downloaded = testing::call_command(d, "download_update_cmd", {});
    ASSERT_TRUE(downloaded.ok) << downloaded.text;
    auto applied = testing::call_command(d, "apply_update_cmd", {});
    ASSERT_TRUE(applied.ok) << applied.text;
    // The helper has already reported ready when the command returns, so the program may end right
    // after the answer.
    EXPECT_TRUE(fs::exists(update / ("helper-" + std::to_string(old_process) + ".ready")));

    // The page ends the program now.
    kill(old_process, SIGKILL);
    waitpid(old_process, nullptr, 0);
    auto log = [&] {
        return fs::exists(update / "apply.log") ? slurp(update / "apply.log") : std::string();
    };
    // The command started the helper, so the test has no pid to wait for and follows the log. A
    // rollback ends the wait as well, so a failure shows at once instead of after 60 seconds.
    ASSERT_TRUE(eventually([&] {
        return log().ends_with("] 更新成功\n") || log().find("回滚") != std::string::npos;
    })) << log();
    EXPECT_TRUE(log().ends_with("] 更新成功\n")) << log();
    EXPECT_EQ(slurp(target), new_bytes);
    EXPECT_EQ(slurp(home.data() / "runs.log"), "ok:1.16.0\n");
    EXPECT_NE(
        log().find("] start pid=" + std::to_string(old_process) + " target=" + target.string()),
        std::string::npos)
        << log();
    unsetenv("TMPDIR");
}

TEST(UpdateApply, RefusesWhatCannotWork) {
    testing::TempHome home;
    const fs::path app = home.root() / "app";
    fs::create_directories(app);
    EXPECT_TRUE(probe_exe_dir_writable(app / "vistelo"));
    EXPECT_TRUE(fs::is_empty(app));  // the probe is gone again
    fs::permissions(app, fs::perms(0555));
    // Root can write in spite of the 0555 mode, so the refusal can only be expected from other
    // users.
    if (geteuid() != 0) {
        auto r = probe_exe_dir_writable(app / "vistelo");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("程序目录不可写，无法自动更新（")) << r.error();
    }
    fs::permissions(app, fs::perms(0755));
    // Whole path parts are compared: /tmpfolder is not below /tmp, and a.zipped is no .zip
    // archive. The temporary folder is passed as "/tmp//" to show that trailing slashes do not
    // matter.
    const std::pair<const char*, bool> cases[] = {
        {"/tmp/x/vistelo", false},        {"/tmpfolder/vistelo", true},
        {"/home/u/a.zip/vistelo", false}, {"/home/u/a.zipped/vistelo", true},
        {"/home/u/apps/vistelo", true},
    };
    for (const auto& [path, allowed] : cases) {
        auto r = refuse_portable_zip_run(path, "/tmp//");
        EXPECT_EQ(bool(r), allowed) << path;
        if (!r) {
            EXPECT_EQ(r.error(), "当前程序在临时目录或压缩包内运行，请先解压到文件夹再更新");
        }
    }
}

}  // namespace
}  // namespace vistelo

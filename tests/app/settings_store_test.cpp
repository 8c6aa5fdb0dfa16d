/*
 * Runs the settings store against real files in a temporary home and checks what is left on disk
 * after each call, not just what the call returns. A typical test plants a settings.json, goes
 * through load_settings or modify_settings, then compares the record, the exact bytes, the
 * backups, the temporary files and the lock. Several tests fork: resource limits, death by signal
 * and competition between processes need a second process, which reports back through its exit
 * status. Environment variables, logging and the log folder are state of the whole process, so
 * order matters where a test changes them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "base/logger.h"
#include "src/settings/store.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// gtest builds a new fixture for each test, so every test has its own home and nothing saved by
// one is seen by the next. The store calls take no path; dir() and file() spell out where their
// results are expected.
class SettingsStore : public ::testing::Test {
  protected:
    fs::path dir() const { return home.config() / "Vistelo"; }
    fs::path file() const { return dir() / "settings.json"; }

    // Files of the settings folder whose names start with `prefix`.
    std::vector<fs::path> files_starting(const std::string& prefix) const {
        // The settings folder must exist by now, because directory_iterator throws on a missing
        // one. The order of the results is unspecified, so callers may not rely on which file
        // comes first.
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(dir()))
            if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
        return out;
    }

    // True when no other handle holds the writers' lock.
    bool lock_is_free() const {
        // Without O_CREAT a missing settings.lock yields false, so a true result also proves that
        // some writer has created the file.
        int fd = ::open((dir() / "settings.lock").c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        // An flock belongs to the open file description, so this fresh open conflicts even with a
        // handle held in the same process. LOCK_NB makes the probe fail instead of waiting, and
        // the close drops a lock it did obtain.
        bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }

    // Builds a step for modify_settings. The flag is captured by value, so the step stays valid
    // after this function has returned.
    static SettingsStep set_tray(bool on) {
        return [on](AppSettings& s) -> Result<void> {
            s.tray_on_close = on;
            return ok();
        };
    }

    TempHome home;
};

TEST_F(SettingsStore, FirstStartCreatesFilesOnlyWhenSomethingChanged) {
    // A plain read on an empty home yields the defaults and must leave a folder but no
    // settings.json.
    EXPECT_EQ(load_settings(), app_settings_default());
    EXPECT_TRUE(fs::is_directory(dir()));
    EXPECT_FALSE(fs::exists(file()));

    // A step that changes nothing still goes through the lock, hence settings.lock appears, but
    // equal records lead to no write.
    ASSERT_TRUE(modify_settings([](AppSettings&) -> Result<void> { return ok(); }));
    EXPECT_TRUE(fs::exists(dir() / "settings.lock"));
    EXPECT_FALSE(fs::exists(file()));

    ASSERT_TRUE(modify_settings(set_tray(true)));
    AppSettings expected = app_settings_default();
    expected.tray_on_close = true;
    EXPECT_EQ(read_file(file()), settings_file_text(expected));
    EXPECT_EQ(load_settings(), expected);
    EXPECT_TRUE(files_starting(".tmp").empty());
    // A new file gets mode 0644. The mask with perms::all (07777 bits included) makes this an
    // exact comparison, not just a test that these bits are set.
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

TEST_F(SettingsStore, UnchangedRecordIsNotRewritten) {
    // Written by hand: the bytes differ from our own layout, yet the record is the same.
    std::string original = R"({"tray_on_close": true, "theme": "kept until the next real change"})";
    write_file(file(), original);
    // The time is put a day back so that a rewrite shows up even if it produced the same bytes.
    auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(file(), old_time);

    // The step sets a value the file already holds, so the decision to write has to come from
    // comparing records; comparing file text would see a difference in layout.
    ASSERT_TRUE(modify_settings(set_tray(true)));
    EXPECT_EQ(read_file(file()), original);
    EXPECT_EQ(fs::last_write_time(file()), old_time);

    ASSERT_TRUE(modify_settings(set_tray(false)));
    EXPECT_EQ(read_file(file()).find("theme"), std::string::npos);  // unknown keys go at a rewrite
}

TEST_F(SettingsStore, KeepsTheFileModeAcrossARewrite) {
    write_file(file(), "{}");
    // 0600 differs from the 0644 a new file gets, so a replacement that forgot the old mode would
    // fail here and open a private file to other users.
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(modify_settings(set_tray(true)));
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsStore, UnusableFileIsBackedUpThenReplaced) {
    // Most of these hold readable values, yet the file is refused as a whole: a byte-order mark
    // before sound JSON, a key given twice, 10.5 where a whole number is wanted, and text after
    // the closing brace. In the last case even the valid "zh" is dropped.
    const std::string cases[] = {
        "not json at all",
        "\xEF\xBB\xBF{\"tray_on_close\": false}",  // byte-order mark
        "{\"last_dir\": \"\xFF\xFE\"}",            // not UTF-8
        R"({"tray_on_close": true, "tray_on_close": true})",
        R"({"window_x": 10.5})",
        "{\"ocr_lang\": \"zh\"} trailing",
    };
    std::regex backup_name("settings-invalid-[A-Za-z0-9]{6}\\.json");
    for (auto& bytes : cases) {
        // Backups of the previous case would break the count of exactly one below, so each case
        // starts with no folder.
        fs::remove_all(dir());
        write_file(file(), bytes);
        EXPECT_EQ(load_settings(), app_settings_default()) << bytes;
        EXPECT_EQ(read_file(file()), bytes) << "a reader never touches the file";
        // Only a writer makes the backup; the read above must leave no trace of having met a bad
        // file.
        EXPECT_TRUE(files_starting("settings-invalid-").empty());

        ASSERT_TRUE(modify_settings(set_tray(true))) << bytes;
        auto backups = files_starting("settings-invalid-");
        ASSERT_EQ(backups.size(), 1u) << bytes;
        EXPECT_TRUE(std::regex_match(backups[0].filename().string(), backup_name)) << backups[0];
        // The backup holds the original bytes unaltered, including those that are not valid UTF-8.
        EXPECT_EQ(read_file(backups[0]), bytes);
        // The step is applied to the defaults, not to values salvaged from the bad file.
        AppSettings expected = app_settings_default();
        expected.tray_on_close = true;
        EXPECT_EQ(load_settings(), expected) << bytes;
    }
}

// A bad file reads as the defaults, so a no-op step leaves the record equal to what was loaded.
// The store must still write, or the broken file would stay and be met again at the next start.
TEST_F(SettingsStore, InvalidFileIsRewrittenEvenWhenTheStepChangesNothing) {
    write_file(file(), "{");
    ASSERT_TRUE(modify_settings([](AppSettings&) -> Result<void> { return ok(); }));
    EXPECT_EQ(read_file(file()), settings_file_text(app_settings_default()));
    EXPECT_EQ(files_starting("settings-invalid-").size(), 1u);
}

// The backup is a copy and not a move: after the failed step "garbage" is found both under its own
// name and in the backup. The error text of the step reaches the caller unchanged.
TEST_F(SettingsStore, FailedStepWritesNothingButKeepsTheBackup) {
    write_file(file(), "garbage");
    auto r = modify_settings([](AppSettings& s) -> Result<void> {
        s.tray_on_close = true;
        return fail("step says no");
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "step says no");
    EXPECT_EQ(read_file(file()), "garbage");
    EXPECT_EQ(files_starting("settings-invalid-").size(), 1u);
    // The error path has to give up the lock as well, or the next writer would wait.
    EXPECT_TRUE(lock_is_free());
}

// Anything but a regular file of a sane size in place of settings.json: readers get the
// defaults at once (a pipe must not block the start-up, a device must not be read without
// end), writers fail with a clear text and leave it where it is.
TEST_F(SettingsStore, UnreadableFilesGiveDefaultsWithoutWaiting) {
    // The texts say "the settings file is not a regular file" and "the settings file is too large
    // (over 16 MiB)". They are compared whole, path included.
    const std::string not_regular = "设置文件不是普通文件: " + file().string();
    const std::string too_large = "设置文件过大（超过 16 MiB）: " + file().string();
    // Each make() plants one obstacle under the name settings.json; the folder must already exist
    // when it runs.
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string error;
    } cases[] = {
        {"folder", [&] { fs::create_directories(file() / "inner"); }, not_regular},
        {"named pipe", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0644), 0); }, not_regular},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file()); }, not_regular},
        {"file over 16 MiB",
         [&] {
             write_file(file(), "{");
             // (16 << 20) + 1 is 16,777,217 bytes, a single byte over the limit.
             fs::resize_file(file(), (16u << 20) + 1);  // sparse: nothing is really written
         },
         too_large},
    };
    for (auto& c : cases) {
        fs::create_directories(dir());
        c.make();
        // The guard only keeps a regression from hanging the suite; it times nothing.
        struct Outcome {
            // Guards the three fields below, which the worker writes and the test thread reads.
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            bool defaults = false;
            std::string error;
        };
        // Shared ownership keeps the outcome alive for the detached worker if the wait times out
        // and the test returns first.
        auto out = std::make_shared<Outcome>();
        std::thread([out, this] {
            // Both store calls run before the mutex is taken. wait_for must get the mutex back
            // before it can return, so a worker blocked while holding it would hang the test as
            // well.
            const bool defaults = load_settings() == app_settings_default();
            auto r = modify_settings(set_tray(true));
            std::lock_guard lock(out->m);
            out->defaults = defaults;
            out->error = r ? "written" : r.error();
            out->done = true;
            out->cv.notify_all();
        }).detach();
        std::unique_lock lock(out->m);
        // The predicate covers a worker that finishes before the wait begins, whose notification
        // would otherwise be missed.
        ASSERT_TRUE(out->cv.wait_for(lock, std::chrono::seconds(30), [&] { return out->done; }))
            << c.what << " blocked the store";
        EXPECT_TRUE(out->defaults) << c.what;
        EXPECT_EQ(out->error, c.error) << c.what;
        // Unlike unparsable text, these obstacles are not backed up; the writer gives up before
        // that stage.
        EXPECT_TRUE(files_starting("settings-invalid-").empty()) << c.what;
        EXPECT_TRUE(files_starting(".tmp").empty()) << c.what;
        EXPECT_TRUE(lock_is_free()) << c.what;
        std::error_code ec;
        // symlink_status looks at the entry itself, so the link is checked and not /dev/zero
        // behind it.
        EXPECT_TRUE(fs::exists(fs::symlink_status(file()))) << c.what << " was replaced";
        // Frees the name for the next case; for the link, remove_all deletes the link and not its
        // target.
        fs::remove_all(file(), ec);
    }
}

TEST_F(SettingsStore, FolderThatCannotBeCreated) {
    write_file(home.root() / "blocker", "x");
    // The config home now points at a regular file, so no folder can be made below it and the
    // system answers ENOTDIR, number 20 on Linux. The read must still give the defaults, while the
    // writer reports the error.
    setenv("XDG_CONFIG_HOME", (home.root() / "blocker").c_str(), 1);
    EXPECT_EQ(load_settings(), app_settings_default());
    auto r = modify_settings(set_tray(true));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

// A write that fails half-way (the file size limit of a child process) leaves the old file and
// no temporary file, and releases the lock.
TEST_F(SettingsStore, FailedWriteLeavesTheOldFile) {
    write_file(file(), "{\"ocr_lang\": \"en\"}");
    // The size limit holds for a whole process, so it is set in a child and leaves the test runner
    // alone.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ ends the process. When it is ignored, the write fails with EFBIG
        // instead, number 27, and the store gets the chance to clean up.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{512, 512};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto r = modify_settings([](AppSettings& s) -> Result<void> {
            // 200 entries of 40 characters make at least 8,000 bytes, well past the limit of 512,
            // so the write breaks off in the middle.
            s.recent_dirs.assign(200, std::string(40, 'd'));
            return ok();
        });
        // A failed EXPECT in the child would not reach the parent, so the verdict travels as the
        // exit code. _exit skips destructors and exit handlers, which would otherwise act on state
        // copied from the parent.
        _exit(!r && r.error() == "File too large (os error 27)" ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(file()), "{\"ocr_lang\": \"en\"}");
    EXPECT_TRUE(files_starting(".tmp").empty());
    EXPECT_TRUE(lock_is_free());
}

// Writes killed before their rename (the file size limit's signal, as a kill would) leave their
// temporary files; the sweep at the next start removes those that are old enough, and nothing
// else: not a fresh one another writer may still own, not names or kinds of others.
TEST_F(SettingsStore, StaleTemporaryFilesOfKilledWritesAreSwept) {
    write_file(file(), "{\"ocr_lang\": \"en\"}");
    // Three leftovers are needed: one is made fresh again and has to survive, two are old and have
    // to go. The kernel drops a dead child's lock, so the next child is not held up.
    for (int i = 0; i < 3; ++i) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // SIGXFSZ keeps its default action here, so the process dies inside the write and the
            // store cannot remove its temporary file.
            rlimit limit{512, 512};
            setrlimit(RLIMIT_FSIZE, &limit);
            (void)modify_settings([](AppSettings& s) -> Result<void> {
                s.recent_dirs.assign(200, std::string(40, 'd'));
                return ok();
            });
            // Reached only if the write was not killed; the WIFSIGNALED check in the parent then
            // fails.
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the write was to be killed";
    }
    auto killed = files_starting(".tmp");
    ASSERT_EQ(killed.size(), 3u);
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(11);
    for (auto& p : killed) fs::last_write_time(p, old);
    fs::last_write_time(killed[0], fs::file_time_type::clock::now());  // still being written
    // Near misses of ".tmp" plus six letters or digits: five characters, seven, a prefix, a dash
    // among the six, and an extra extension. They are aged below, so only their names can spare
    // them.
    const std::vector<std::string> foreign = {".tmpAbC12", ".tmpAbC1234", "x.tmpAbC123",
                                              ".tmpAb-123", ".tmpAbC123.json"};
    for (auto& name : foreign) write_file(dir() / name, "other");
    // These two names do fit the pattern. The folder is aged as well, so it must be spared for its
    // kind.
    fs::create_directory(dir() / ".tmpDiR123");
    fs::create_symlink(file(), dir() / ".tmpLnK123");
    for (auto& name : foreign) fs::last_write_time(dir() / name, old);
    fs::last_write_time(dir() / ".tmpDiR123", old);

    sweep_stale_settings_temps();
    EXPECT_TRUE(fs::exists(killed[0]));
    EXPECT_FALSE(fs::exists(killed[1]));
    EXPECT_FALSE(fs::exists(killed[2]));
    for (auto& name : foreign) EXPECT_TRUE(fs::exists(dir() / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir() / ".tmpDiR123"));
    EXPECT_TRUE(fs::is_symlink(dir() / ".tmpLnK123"));
    EXPECT_EQ(read_file(file()), "{\"ocr_lang\": \"en\"}");
}

// The writer applies the readers' size limit to its own output. The string alone is one byte over
// 16 MiB; if it were stored, each later read would fall back to the defaults and the user's
// settings would be lost.
TEST_F(SettingsStore, RecordsTheReadersWouldRefuseAreNotWritten) {
    write_file(file(), "{\"ocr_lang\": \"en\"}");
    auto r = modify_settings([](AppSettings& s) -> Result<void> {
        s.last_dir = std::string((16u << 20) + 1, 'd');
        return ok();
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "设置文件过大（超过 16 MiB）: " + file().string());
    EXPECT_EQ(read_file(file()), "{\"ocr_lang\": \"en\"}");
    EXPECT_TRUE(files_starting(".tmp").empty());
}

TEST_F(SettingsStore, WindowPlacement) {
    // Negative positions are legal, as a window may start left of or above the origin.
    save_window_placement(-8, 20, 1600, 900, false);
    AppSettings s = load_settings();
    EXPECT_EQ(s.window_x, -8);
    EXPECT_EQ(s.window_y, 20);
    EXPECT_EQ(s.window_width, 1600.0);
    EXPECT_EQ(s.window_height, 900.0);
    EXPECT_EQ(s.window_maximized, false);
    EXPECT_EQ(s.background, "dark");

    // With the maximised flag set only the flag is stored. Taking 2560 x 1440 as well would leave
    // no normal size to return to.
    save_window_placement(0, 0, 2560, 1440, true);  // the last normal placement stays
    s = load_settings();
    EXPECT_EQ(s.window_maximized, true);
    EXPECT_EQ(s.window_x, -8);
    EXPECT_EQ(s.window_width, 1600.0);

    // 4294967295 is the largest unsigned 32-bit value. It must come back as that number and not as
    // -1, and a double holds it exactly.
    save_window_placement(100, 50, 4294967295u, 300, false);
    s = load_settings();
    EXPECT_EQ(s.window_maximized, false);
    EXPECT_EQ(s.window_width, 4294967295.0);
    EXPECT_EQ(s.window_x, 100);
}

TEST_F(SettingsStore, PlacementFailureIsLogged) {
    auto logs = home.root() / "logs";
    set_log_dir_provider([logs] { return logs; });
    set_logging_flag(true);
    // A folder in place of settings.json makes the save fail. The call hands nothing back to this
    // test, so the log is where the failure can be seen.
    fs::create_directories(file());
    save_window_placement(1, 2, 800, 600, false);
    // Flag and provider are shared by the whole process and are reset before the checks, so later
    // tests do not log into this home.
    set_logging_flag(false);
    set_log_dir_provider(nullptr);
    std::string log = read_file(logs / "app.log");
    EXPECT_NE(log.find("[ERROR] [settings] 设置文件不是普通文件: " + file().string()),
              std::string::npos)
        << log;
}

// Writers in two processes, several threads each, every one adding its own entries: the lock
// must serialise them so that no entry is lost.
TEST_F(SettingsStore, ConcurrentWritersLoseNothing) {
    constexpr int kThreads = 4, kEach = 15;
    auto run_writers = [](const std::string& who) {
        std::vector<std::thread> threads;
        // Worker threads count failures here, and the total becomes the return value, which works
        // for the child's exit code as well as for the parent's check.
        std::atomic<int> failures{0};
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    // Keys such as "child-2-7" are unique to one writer and round, so any update
                    // overwritten by a competing writer shows up as a missing key.
                    auto key = who + "-" + std::to_string(t) + "-" + std::to_string(i);
                    auto r = modify_settings([&](AppSettings& s) -> Result<void> {
                        s._custom_orders[key] = {key};
                        // Threads 0 and 1 also flip shared fields. Which value ends up last
                        // depends on timing, so the end of the test checks only that both are set.
                        if (t == 0) s.tray_on_close = i % 2 == 0;
                        if (t == 1) s.logging_enabled = i % 2 == 0;
                        return ok();
                    });
                    if (!r) failures++;
                }
            });
        }
        for (auto& th : threads) th.join();
        return failures.load();
    };
    // The fork comes before this test starts any threads, because a child keeps only the thread
    // that called fork. The parent waits for the child only after its own run, so both sides write
    // at the same time.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(run_writers("child") == 0 ? 0 : 1);
    EXPECT_EQ(run_writers("parent"), 0);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    AppSettings s = load_settings();
    // 2 processes x 4 threads x 15 rounds give 120 entries.
    EXPECT_EQ(s._custom_orders.size(), 2u * kThreads * kEach);
    for (const char* who : {"parent", "child"})
        for (int t = 0; t < kThreads; ++t)
            for (int i = 0; i < kEach; ++i) {
                auto key = std::string(who) + "-" + std::to_string(t) + "-" + std::to_string(i);
                EXPECT_EQ(s._custom_orders.count(key), 1u) << key;
            }
    EXPECT_TRUE(s.tray_on_close.has_value());
    EXPECT_TRUE(s.logging_enabled.has_value());
    EXPECT_TRUE(files_starting(".tmp").empty());
}

}  // namespace
}  // namespace vistelo

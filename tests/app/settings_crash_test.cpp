// A writer killed at any moment leaves the old settings.json or the new one, whole.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <random>
#include <set>

#include "src/settings/store.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;

// A record of several MB: many folders with a filter each.
AppSettings big_record() {
    AppSettings s = app_settings_default();
    for (int i = 0; i < 8000; ++i) {
        FilterState f;
        f.enabled = i % 3 == 0;
        f.formats = {"jpg", "png", "webp", "gif"};
        f.date_from = "2024-01-01T00:00:00.000Z";
        f.size_max = 1000u + static_cast<unsigned>(i);
        s._filter_states["filter:/home/user/Pictures/some/fairly/long/folder/name/" +
                         std::to_string(i)] = f;
    }
    return s;
}

// The child rewrites the record for ever, a new slideshow_ms each time, and reports each
// completed write with one byte on the pipe.
[[noreturn]] void rewrite_forever(int report_fd, std::uint64_t base) {
    for (std::uint64_t n = 1;; ++n) {
        auto r = modify_settings([&](AppSettings& s) -> Result<void> {
            s.slideshow_ms = base + n;
            return ok();
        });
        if (!r) _exit(3);
        char byte = 1;
        if (::write(report_fd, &byte, 1) != 1) _exit(4);
    }
}

// Waits until something in the watched folder is created, written or renamed.
void wait_for_file_event(int inotify_fd) {
    char buf[4096];
    while (::read(inotify_fd, buf, sizeof buf) > 0) {
    }  // forget what happened before
    pollfd p{inotify_fd, POLLIN, 0};
    ::poll(&p, 1, -1);
}

// Half the rounds kill at a moment drawn over a whole rewrite; the other half kill just after
// the writer touches a file of the folder, where a write that is not atomic would be caught
// half-done.
TEST(SettingsCrash, KilledWriterLeavesAWholeFile) {
    TempHome home;
    AppSettings base = big_record();
    ASSERT_TRUE(modify_settings([&](AppSettings& s) -> Result<void> {
        s = base;
        return ok();
    }));
    fs::path file = settings_file_path();
    ASSERT_GT(fs::file_size(file), 2'000'000u);

    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(
        ::inotify_add_watch(watch, file.parent_path().c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO),
        0);
    std::mt19937 rng(12345);
    std::set<std::uint64_t> seen;
    for (int round = 0; round < 16; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::uint64_t round_base = static_cast<std::uint64_t>(round) * 1'000'000;
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            rewrite_forever(fds[1], round_base);
        }
        ::close(fds[1]);
        // Measure one whole rewrite, then kill somewhere inside the next one.
        char byte;
        ASSERT_EQ(::read(fds[0], &byte, 1), 1);
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(::read(fds[0], &byte, 1), 1);
        auto cycle = std::chrono::steady_clock::now() - t0;
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(cycle).count();
        if (round % 2 == 0) {
            std::uniform_int_distribution<long> pick(0, std::max<long>(us, 1));
            ::usleep(static_cast<useconds_t>(pick(rng)));
        } else {
            wait_for_file_event(watch);
            std::uniform_int_distribution<long> pick(0, 1500);
            ::usleep(static_cast<useconds_t>(pick(rng)));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own, status " << status;

        std::string bytes = read_file(file);
        auto record = deserialize_settings(bytes);
        ASSERT_TRUE(record) << "round " << round << ": " << record.error();
        ASSERT_TRUE(record->slideshow_ms.has_value());
        EXPECT_GE(*record->slideshow_ms, round_base + 2) << "at least two writes were reported";
        EXPECT_EQ(bytes, settings_file_text(*record)) << "round " << round;
        seen.insert(*record->slideshow_ms);
        AppSettings rest = *record;
        rest.slideshow_ms.reset();
        EXPECT_EQ(rest, base) << "round " << round;

        // A killed writer leaves its temporary file behind; clear it so the folder stays small.
        for (auto& e : fs::directory_iterator(file.parent_path()))
            if (e.path().filename().string().starts_with(".tmp")) fs::remove(e.path());
    }
    ::close(watch);
    EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
}  // namespace vistelo

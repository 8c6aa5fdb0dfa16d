// Placing files into folders without replacing anything, on temporary folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <thread>

#include "core/src/file_move.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class FileMove : public ::testing::Test {
  protected:
    // The replacement is global to the process, so it is taken back even when a test ends early.
    void TearDown() override { set_rename_syscall(nullptr); }
    testing::TempHome home;
    fs::path src = home.root() / "src";
    fs::path dst = home.root() / "dst";
};

// The stamp goes before the last ending only, so "a.tar.gz" becomes "a.tar_77.gz". A leading dot
// does not start an ending, and a source without a file name falls back to "image".
TEST(CandidateNames, OwnNameThenTimeStampedNumberedOnes) {
    struct Case {
        std::string source, first, second, third, last;
    } cases[] = {
        {"/a/cat.jpg", "/b/cat.jpg", "/b/cat_77.jpg", "/b/cat_77_2.jpg", "/b/cat_77_50.jpg"},
        {"/a/README", "/b/README", "/b/README_77", "/b/README_77_2", "/b/README_77_50"},
        {"/a/.profile", "/b/.profile", "/b/.profile_77", "/b/.profile_77_2", "/b/.profile_77_50"},
        {"/a/a.tar.gz", "/b/a.tar.gz", "/b/a.tar_77.gz", "/b/a.tar_77_2.gz", "/b/a.tar_77_50.gz"},
        {"/a/", "/b/image", "/b/image_77", "/b/image_77_2", "/b/image_77_50"},
    };
    for (const auto& c : cases) {
        const auto names = candidate_names("/b", c.source, 77);
        // 51 is the plain name, the stamped one and the numbers 2 to 50, so the index of a
        // numbered name equals its number.
        ASSERT_EQ(names.size(), 51u) << c.source;
        EXPECT_EQ(names[0], c.first);
        EXPECT_EQ(names[1], c.second);
        EXPECT_EQ(names[2], c.third);
        EXPECT_EQ(names[50], c.last);
    }
}

TEST_F(FileMove, CopyKeepsContentAndTimeAndTakesTheUmaskMode) {
    // Three MiB and a short tail, so a copy that stops at a round block size would lose "end" and
    // be noticed.
    write_file(src / "a.jpg", std::string(3 << 20, 'x') + "end");
    // UTIME_OMIT leaves the access time alone; only the modification time is set back, to a value
    // the copy could not get by chance.
    const struct timespec old_times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (src / "a.jpg").c_str(), old_times, 0), 0);
    ::chmod((src / "a.jpg").c_str(), 0600);
    fs::create_directories(dst);
    for (mode_t mask : {mode_t(022), mode_t(027)}) {
        // The umask belongs to the whole process, so it is restored right after the copy, before
        // an ASSERT can leave the test.
        const mode_t saved = ::umask(mask);
        auto copy = copy_to_unique((src / "a.jpg").string(), dst.string());
        ::umask(saved);
        ASSERT_TRUE(copy) << copy.error();
        EXPECT_EQ(read_file(*copy), read_file(src / "a.jpg"));
        struct stat st {};
        ASSERT_EQ(::stat(copy->c_str(), &st), 0);
        // The source has 0600, yet the copies get 0644 under mask 022 and 0640 under 027: the mode
        // is not taken from the source.
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << *copy;
        EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000);
    }
    // The first copy kept the name; the second took the time-stamped one.
    EXPECT_TRUE(fs::exists(dst / "a.jpg"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dst), fs::directory_iterator()), 2);
}

TEST_F(FileMove, RacingPlacementsIntoOneNameAllSucceedUnderDifferentNames) {
    fs::create_directories(dst);
    constexpr int kThreads = 12;
    for (int i = 0; i < kThreads; ++i)
        write_file(src / std::to_string(i) / "same.png", "content " + std::to_string(i));
    // The threads spin on this flag until all have been started, so that they reach for the name
    // "same.png" as close together as possible.
    std::atomic<bool> go{false};
    std::vector<Result<std::string>> results(kThreads, fail("not run"));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            const std::string from = (src / std::to_string(i) / "same.png").string();
            // Odd threads move and even ones copy, so both ways compete for the same names. Each
            // writes only its own slot in `results`.
            results[i] =
                i % 2 ? move_to_unique(from, dst.string()) : copy_to_unique(from, dst.string());
        });
    go = true;
    for (auto& t : threads) t.join();
    std::set<std::string> names;
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_TRUE(results[i]) << results[i].error();
        names.insert(*results[i]);
        // Together with the count of distinct names below, this shows that no placement overwrote
        // another.
        EXPECT_EQ(read_file(*results[i]), "content " + std::to_string(i));
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kThreads));
}

// Answers as renameat2 does where the file system does not support the no-replace flag.
int no_noreplace(const char*, const char*, unsigned int) {
    errno = EINVAL;
    return -1;
}
// Answers as a rename across two file systems does, so no second device is needed.
int other_device(const char*, const char*, unsigned int) {
    errno = EXDEV;
    return -1;
}

TEST_F(FileMove, WithoutNoReplaceTheLinkFallbackStillRefusesATakenName) {
    // The first round uses the real system call, the second is pushed onto the fallback; both must
    // behave alike.
    for (auto syscall : {RenameSyscall{nullptr}, RenameSyscall{no_noreplace}}) {
        set_rename_syscall(syscall);
        write_file(src / "a", "a");
        write_file(src / "b", "b");
        // The result is the errno value itself, with 0 for success. The check of "b" that follows
        // shows that the refusal changed nothing.
        EXPECT_EQ(rename_no_replace((src / "a").string(), (src / "b").string()), EEXIST);
        EXPECT_EQ(read_file(src / "b"), "b");
        EXPECT_EQ(rename_no_replace((src / "a").string(), (src / "c").string()), 0);
        EXPECT_FALSE(fs::exists(src / "a"));
        EXPECT_EQ(read_file(src / "c"), "a");
        // Clears "b" and "c", since the next round needs "c" to be free again.
        fs::remove_all(src);
    }
}

TEST_F(FileMove, MoveToAnotherDeviceCopiesKeepsTheTimeAndRemovesTheSource) {
    write_file(src / "p.jpg", "picture");
    // Takes the plain name in advance, so the copy made in place of the rename has to move on to
    // another name too.
    write_file(dst / "p.jpg", "someone else's");
    const struct timespec old_times[2] = {{0, UTIME_OMIT}, {1'200'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (src / "p.jpg").c_str(), old_times, 0), 0);
    set_rename_syscall(other_device);
    auto moved = move_to_unique((src / "p.jpg").string(), dst.string());
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_NE(*moved, (dst / "p.jpg").string());
    EXPECT_EQ(read_file(*moved), "picture");
    EXPECT_EQ(read_file(dst / "p.jpg"), "someone else's");
    EXPECT_FALSE(fs::exists(src / "p.jpg"));
    struct stat st {};
    ASSERT_EQ(::stat(moved->c_str(), &st), 0);
    // A rename would keep the time by itself; here it has to be carried over to the copy.
    EXPECT_EQ(st.st_mtim.tv_sec, 1'200'000'000);
}

TEST_F(FileMove, MoveIntoItsOwnFolderRenamesAndAFullFolderCreatesNothing) {
    write_file(src / "x.png", "x");
    // The plain name is taken by the source itself, so the move ends up at the stamped name
    // "x_...".
    auto moved = move_to_unique((src / "x.png").string(), src.string());
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_TRUE(moved->starts_with((src / "x_").string())) << *moved;
    EXPECT_FALSE(fs::exists(src / "x.png"));

    write_file(src / "y.png", "y");
    // Takes all 51 names for the current second, so that the copy finds none free.
    for (const auto& name :
         candidate_names(dst.string(), (src / "y.png").string(), unix_seconds_now()))
        write_file(name, "taken");
    // The clock may tick between the two lists; then a name is free and that is no failure.
    auto copy = copy_to_unique((src / "y.png").string(), dst.string());
    if (!copy) {
        EXPECT_EQ(copy.error(), "目标目录里同名候选全部被占: y.png");
        // Still the 51 files written above: the failed copy left nothing behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dst), fs::directory_iterator()), 51);
    }
}

TEST_F(FileMove, CopyFailuresNameTheirStep) {
    fs::create_directories(src);
    auto missing = copy_to_unique((src / "none.jpg").string(), dst.string());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("打开源文件失败: ")) << missing.error();
    write_file(src / "a.jpg", "a");
    // Missing target folders are not created by the copy; the failure is reported when the target
    // file is opened.
    auto no_folder = copy_to_unique((src / "a.jpg").string(), (dst / "no" / "such").string());
    ASSERT_FALSE(no_folder);
    EXPECT_TRUE(no_folder.error().starts_with("创建目标文件失败: ")) << no_folder.error();
    // A folder is opened but cannot be read: the half-made copy goes again.
    fs::create_directories(src / "album");
    fs::create_directories(dst);
    auto dir_copy = copy_to_unique((src / "album").string(), dst.string());
    // On Linux a folder can be opened for reading, but read() on it fails. The error therefore
    // comes after the target file was created, which is why its removal is checked.
    ASSERT_FALSE(dir_copy);
    EXPECT_TRUE(dir_copy.error().starts_with("复制文件失败: ")) << dir_copy.error();
    EXPECT_FALSE(fs::exists(dst / "album"));
}

}  // namespace
}  // namespace vistelo

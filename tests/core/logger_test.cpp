/*
 * Drives the logger end to end by calling log() and then reading the files it leaves behind. Each
 * LoggerTest case gets its own temporary home, and the log folder provider and on/off flag are set
 * before the body and reset after it. The last test checks only how the folder is derived from a
 * set of locations.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "base/logger.h"
#include "core/src/plugin_locations.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

class LoggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = home.root() / "logs";
        // The lambda holds its own copy of the path, so it does not depend on the fixture object.
        set_log_dir_provider([d = dir] { return d; });
        set_logging_flag(true);
    }
    // Both settings live outside the fixture, so leaving them set would carry over into later
    // tests.
    void TearDown() override {
        set_logging_flag(false);
        set_log_dir_provider(nullptr);
    }
    TempHome home;
    fs::path dir;
};

TEST_F(LoggerTest, WritesTheLineFormat) {
    log("ERROR", "watchdog", "页面无响应\nsecond line");
    auto text = read_file(dir / "app.log");
    std::regex line(
        R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] \[ERROR\] \[watchdog\] 页面无响应\nsecond line\n$)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(LoggerTest, OffWritesNothingNotEvenTheFolder) {
    set_logging_flag(false);
    log("INFO", "startup", "x");
    EXPECT_FALSE(logging_on());
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(LoggerTest, RotatesOnlyAboveOneMebibyte) {
    // 1'048'576 is 1024 * 1024, the largest size that must not rotate yet.
    write_file(dir / "app.log", std::string(1'048'576, 'a'));
    write_file(dir / "app.log.1", "old");
    log("INFO", "startup", "one");  // exactly 1 MiB: not rotated, grows past it
    EXPECT_GT(fs::file_size(dir / "app.log"), 1'048'576u);
    EXPECT_EQ(read_file(dir / "app.log.1"), "old");
    log("INFO", "startup", "two");  // now rotates; the old generation is replaced
    EXPECT_GT(fs::file_size(dir / "app.log.1"), 1'048'576u);
    EXPECT_NE(read_file(dir / "app.log.1").find("one"), std::string::npos);
    EXPECT_NE(read_file(dir / "app.log").find("two"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "app.log.2"));
}

TEST_F(LoggerTest, TwoThreadsRotateOnce) {
    // The file starts above the limit, so the first writer rotates it. A second rotation would
    // replace app.log.1 with a one-line file and fail the size check below.
    write_file(dir / "app.log", std::string(2 * 1'048'576, 'b'));
    std::thread a([] { log("INFO", "t", "from-a"); });
    std::thread b([] { log("INFO", "t", "from-b"); });
    a.join();
    b.join();
    auto now = read_file(dir / "app.log");
    EXPECT_NE(now.find("from-a"), std::string::npos);
    EXPECT_NE(now.find("from-b"), std::string::npos);
    EXPECT_EQ(fs::file_size(dir / "app.log.1"), 2u * 1'048'576u);
}

TEST_F(LoggerTest, UnwritableFolderIsSilent) {
    write_file(home.root() / "blocker", "x");
    // The parent is a regular file, so the folder cannot be created.
    set_log_dir_provider([p = home.root() / "blocker" / "logs"] { return p; });
    log("ERROR", "x", "y");  // must not throw or crash
    SUCCEED();
}

TEST(LogDir, InstalledAndPortable) {
    Locations portable{fs::path("/home/u/apps/vistelo"), "/home/u/.config", "/home/u/.local/share"};
    EXPECT_EQ(log_dir_for(portable), "/home/u/apps/vistelo/logs");
    Locations installed{fs::path("/usr/bin"), "/home/u/.config", "/home/u/.local/share"};
    EXPECT_EQ(log_dir_for(installed), "/home/u/.config/Vistelo/logs");
    // Without an executable folder the result is an empty path.
    Locations unknown{std::nullopt, "/home/u/.config", ""};
    EXPECT_EQ(log_dir_for(unknown), fs::path());
}

}  // namespace
}  // namespace vistelo

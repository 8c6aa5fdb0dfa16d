// The folder watcher against the real file system and real debounce timers.
#include "src/dir_watcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/app_shell.h"
#include "src/context.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempHome;
using testing::write_file;

class RecordingSink : public EventSink {
  public:
    void emit(const std::string& window, const std::string& event,
              const nlohmann::json& payload) override {
        std::lock_guard lock(m_);
        events_.push_back(window + " " + event + " " + payload.dump());
        cv_.notify_all();
    }
    // Takes the events seen so far.
    std::vector<std::string> take() {
        std::lock_guard lock(m_);
        return std::exchange(events_, {});
    }
    // Waits until at least one event arrived or the time is up.
    void wait_any(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, limit, [&] { return !events_.empty(); });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

std::size_t entries_in(const char* dir) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Longer than a debounce window plus its slack, so that an event due would have arrived.
constexpr auto kQuiet = DirWatcher::kWindow + 400ms;
const std::vector<std::string> kOne = {"main dir-changed null"};

class DirWatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sink = std::make_shared<RecordingSink>();
        ctx.put<EventSink>(sink);
        a = home.root() / "a";
        b = home.root() / "b";
        fs::create_directories(a / "sub");
        fs::create_directories(b);
    }
    void TearDown() override { state.watcher.reset(); }

    TempHome home;
    Context ctx;
    WatcherState state;
    std::shared_ptr<RecordingSink> sink;
    fs::path a, b;
};

TEST_F(DirWatcherTest, ABurstGivesOneEventAndSubfoldersStayQuiet) {
    ASSERT_TRUE(start_dir_watcher(ctx, state, a.string()));
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) write_file(a / ("f" + std::to_string(i) + ".jpg"), "x");
    fs::remove(a / "f3.jpg");
    fs::rename(a / "f4.jpg", a / "g4.jpg");
    auto burst = std::chrono::steady_clock::now() - start;
    sink->wait_any(2s);
    std::this_thread::sleep_for(kQuiet);
    auto events = sink->take();
    // On a machine so busy that the burst itself outlasted a window, each window has one event.
    if (burst < DirWatcher::kWindow - 100ms) {
        EXPECT_EQ(events, kOne);
    } else {
        EXPECT_GE(events.size(), 1u);
        EXPECT_LE(events.size(), 1u + static_cast<std::size_t>(burst / DirWatcher::kWindow));
    }

    write_file(a / "sub" / "inner.jpg", "x");
    fs::remove(a / "sub" / "inner.jpg");
    // Reading a file is no change either.
    (void)testing::read_file(a / "f1.jpg");
    std::this_thread::sleep_for(kQuiet);
    EXPECT_TRUE(sink->take().empty());

    fs::create_directories(a / "newdir");
    sink->wait_any(2s);
    EXPECT_EQ(sink->take(), kOne) << "a new sub-folder is a change of the folder";
}

TEST_F(DirWatcherTest, SwitchingFoldersSilencesTheOldOneAndFreesItsResources) {
    ASSERT_TRUE(start_dir_watcher(ctx, state, a.string()));
    std::size_t fds = entries_in("/proc/self/fd");
    std::size_t threads = entries_in("/proc/self/task");
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(start_dir_watcher(ctx, state, b.string()));
        ASSERT_TRUE(start_dir_watcher(ctx, state, a.string()));
    }
    ASSERT_TRUE(start_dir_watcher(ctx, state, b.string()));
    EXPECT_EQ(entries_in("/proc/self/fd"), fds);
    EXPECT_EQ(entries_in("/proc/self/task"), threads);

    write_file(a / "old.jpg", "x");
    std::this_thread::sleep_for(kQuiet);
    EXPECT_TRUE(sink->take().empty()) << "the replaced watcher sends nothing";

    // A folder that cannot be watched leaves the current one watched.
    auto bad = start_dir_watcher(ctx, state, (home.root() / "missing").string());
    EXPECT_FALSE(bad);
    EXPECT_EQ(entries_in("/proc/self/fd"), fds);
    write_file(b / "new.jpg", "x");
    sink->wait_any(2s);
    EXPECT_EQ(sink->take(), kOne);
}

TEST_F(DirWatcherTest, ChangesDuringTheWindowFoldIntoIt) {
    ASSERT_TRUE(start_dir_watcher(ctx, state, a.string()));
    auto start = std::chrono::steady_clock::now();
    // Steady changes for about three windows give about one event per window, never one per change.
    int writes = 0;
    while (std::chrono::steady_clock::now() - start < 3 * DirWatcher::kWindow) {
        write_file(a / "busy.jpg", std::to_string(writes++));
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(kQuiet);
    auto events = sink->take();
    EXPECT_GE(events.size(), 2u) << writes << " writes";
    EXPECT_LE(events.size(), 4u) << writes << " writes";
}

}  // namespace
}  // namespace vistelo

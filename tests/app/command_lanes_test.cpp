// Display calls before thumbnails: a thumbnail waits while a display call is queued or running,
// and thumbnails run only a few at a time.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "src/command_lanes.h"

namespace vistelo {
namespace {

using namespace std::chrono_literals;

TEST(CommandLanes, ThumbnailsWaitForTheDisplayCallsAndRunAFewAtATime) {
    WorkerPool pool(16);
    CommandLanes lanes(pool, 2);

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> display_started;
    std::atomic<bool> display_done{false}, thumb_ran_early{false};
    std::promise<void> thumb_done;
    lanes.submit(Lane::display, [&] {
        display_started.set_value();
        released.wait();
        display_done = true;
    });
    display_started.get_future().wait();
    lanes.submit(Lane::thumbnail, [&] {
        if (!display_done) thumb_ran_early = true;
        thumb_done.set_value();
    });
    // Ordinary calls are not held back by the display call.
    std::promise<void> normal_done;
    lanes.submit(Lane::normal, [&] { normal_done.set_value(); });
    EXPECT_EQ(normal_done.get_future().wait_for(5s), std::future_status::ready);
    // Give the thumbnail its chance to start too early, then let the display call end.
    std::this_thread::sleep_for(50ms);
    release.set_value();
    ASSERT_EQ(thumb_done.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(thumb_ran_early);

    std::atomic<int> running{0}, most{0}, finished{0};
    for (int i = 0; i < 8; ++i)
        lanes.submit(Lane::thumbnail, [&] {
            int now = ++running;
            int seen = most;
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(10ms);
            --running;
            ++finished;
        });
    for (int i = 0; i < 500 && finished < 8; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(finished, 8);
    EXPECT_LE(most, 2);
}

// A thumbnail runs at a lower priority than the calls of the other lanes.
TEST(CommandLanes, ThumbnailsRunOnNicerThreads) {
    WorkerPool pool(4);
    CommandLanes lanes(pool, 1);
    const auto niceness = [] {
        errno = 0;
        return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    };
    std::promise<int> thumb, display, normal;
    lanes.submit(Lane::thumbnail, [&] { thumb.set_value(niceness()); });
    lanes.submit(Lane::display, [&] { display.set_value(niceness()); });
    lanes.submit(Lane::normal, [&] { normal.set_value(niceness()); });
    const int base = niceness();
    EXPECT_EQ(display.get_future().get(), base);
    EXPECT_EQ(normal.get_future().get(), base);
    EXPECT_GT(thumb.get_future().get(), base);
}

TEST(CommandLanes, TheViewersPicturesTakeTheDisplayLane) {
    EXPECT_EQ(lane_of("get_display_image_cmd"), Lane::display);
    EXPECT_EQ(lane_of("get_viewable_path_cmd"), Lane::display);
    EXPECT_EQ(lane_of("generate_thumbnail"), Lane::thumbnail);
    EXPECT_EQ(lane_of("scan_folder"), Lane::normal);
}

}  // namespace
}  // namespace vistelo

/*
 * Exercises hiding the main window to the tray and bringing it back, against a fake host that
 * records tray builds, suspends and posted work. The state shared by all steps is the process-wide
 * flag temp_tray_armed(), which marks a tray built just for the hide. Hiding raises it, restoring
 * clears it, and a later removal step looks at it again before taking the tray away. Because the
 * flag outlives a test, each one sets it before use.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "src/boss_key.h"
#include "tests/fakes/fake_boss_key_host.h"

namespace vistelo {
namespace {

using testing::FakeBossKeyHost;

TEST(BossKey, HideBuildsATemporaryTrayWhenTheUserKeepsNone) {
    const struct {
        const char* name;
        bool keep_tray;
        bool tray_present;
        bool want_armed;
        // The last case builds a tray but leaves the flag down: the user wants that tray, so a
        // later restore must not remove it.
        int want_builds;
    } cases[] = {
        {"no tray kept", false, false, true, 1},
        {"tray kept and present", true, true, false, 0},
        {"tray kept but missing", true, false, false, 1},
    };
    for (const auto& c : cases) {
        temp_tray_armed() = false;
        FakeBossKeyHost host;
        host.keep_tray = c.keep_tray;
        host.fake_tray.present = c.tray_present;
        hide_main_to_tray(host);
        EXPECT_FALSE(host.visible) << c.name;
        EXPECT_TRUE(host.fake_tray.present) << c.name;
        EXPECT_EQ(host.fake_tray.builds, c.want_builds) << c.name;
        EXPECT_EQ(temp_tray_armed().load(), c.want_armed) << c.name;
        EXPECT_EQ(host.suspends, 1) << c.name;
    }
}

TEST(BossKey, FailuresLeaveTheWindowAsItWas) {
    temp_tray_armed() = false;
    FakeBossKeyHost no_tray;
    no_tray.fake_tray.build_error = "没有托盘宿主";
    hide_main_to_tray(no_tray);
    EXPECT_TRUE(no_tray.visible);  // never hidden beyond reach
    EXPECT_EQ(no_tray.suspends, 0);

    FakeBossKeyHost no_window;
    no_window.has_main = false;
    hide_main_to_tray(no_window);
    // Without a main window there is nothing to bring back, so no tray is put up either.
    EXPECT_EQ(no_window.fake_tray.builds, 0);

    FakeBossKeyHost hide_fails;
    hide_fails.hide_error = "x";
    hide_main_to_tray(hide_fails);
    // The suspend step comes after a successful hide; a window that is still on screen must go on
    // working.
    EXPECT_EQ(hide_fails.suspends, 0);
}

TEST(BossKey, RemovalStepKeepsATrayThatIsWanted) {
    const struct {
        bool armed_again;
        bool keep_tray;
        // Removal needs both to be false. The second row stands for a new hide that armed the flag
        // while the removal of the previous tray was still waiting.
        bool want_present;
    } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
    for (const auto& c : cases) {
        FakeBossKeyHost host;
        host.fake_tray.present = true;
        host.keep_tray = c.keep_tray;
        temp_tray_armed() = c.armed_again;
        remove_temp_tray(host);
        EXPECT_EQ(host.fake_tray.present, c.want_present) << c.armed_again << c.keep_tray;
    }
}

// Polls the fake's posted work until `n` items ran; the threads sleep on real timers.
bool run_posted_until(FakeBossKeyHost& host, int n) {
    int ran = 0;
    // At most 500 rounds of 10 ms, so about five seconds pass before the test gives up instead of
    // hanging.
    for (int i = 0; i < 500 && ran < n; ++i) {
        ran += host.run_posted();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ran >= n;
}

TEST(SlowBossKey, HideAndRestoreRoundTrip) {
    temp_tray_armed() = false;
    FakeBossKeyHost host;
    // The delayed threads call this to reach the host, so the host has to outlive them; the waits
    // below see to that.
    auto h = [&]() -> BossKeyHost& { return host; };
    start_boss_key_hide(h);
    EXPECT_TRUE(host.visible);  // the hide waits 180 ms on its own thread
    ASSERT_TRUE(run_posted_until(host, 1));
    EXPECT_FALSE(host.visible);
    EXPECT_TRUE(temp_tray_armed());

    after_main_window_restored(h);
    // The flag falls at once, while the tray itself goes later through posted work, hence the tray
    // is still present on the next line.
    EXPECT_FALSE(temp_tray_armed());
    EXPECT_TRUE(host.fake_tray.present);
    ASSERT_TRUE(run_posted_until(host, 1));
    EXPECT_FALSE(host.fake_tray.present);

    after_main_window_restored(h);  // nothing armed: no follow-up
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(host.run_posted(), 0);
}

}  // namespace
}  // namespace vistelo

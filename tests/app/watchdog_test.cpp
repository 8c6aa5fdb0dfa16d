#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "src/commands/commands.h"
#include "src/watchdog.h"
#include "tests/fakes/fake_watchdog_host.h"

namespace vistelo {
namespace {

using testing::FakeWatchdogHost;

// Runs UI watchdog passes 5 s apart, as the thread does.
struct Rig {
    WatchdogState s;
    FakeWatchdogHost host;
    MainLoopWatchdog loop;
    Rig() { s.last_heartbeat = host.clock; }
    void ui_passes(int n, bool beat = false) {
        for (int i = 0; i < n; ++i) {
            host.clock += kWatchdogPeriodSecs;
            if (beat) watchdog_heartbeat(s, host.clock);
            ui_watchdog_pass(s, host);
        }
    }
};

TEST(Watchdog, TimelyHeartbeatsNeverReload) {
    Rig r;
    r.ui_passes(40, true);
    r.host.windows["main"] = Visibility::Hidden;  // in the tray: not checked
    r.ui_passes(40);
    r.host.windows["main"] = Visibility::Visible;
    watchdog_heartbeat(r.s, r.host.clock);
    r.ui_passes(5, true);
    EXPECT_EQ(r.host.page_reloads, 0);
    EXPECT_TRUE(r.host.restarts.empty());
}

TEST(Watchdog, MissingHeartbeatReloadsTwiceThenRestarts) {
    Rig r;
    r.ui_passes(5);  // 25 s
    EXPECT_EQ(r.host.page_reloads, 0);
    r.ui_passes(1);  // 30 s: first reload
    EXPECT_EQ(r.host.page_reloads, 1);
    r.ui_passes(5);
    EXPECT_EQ(r.host.page_reloads, 1);
    r.ui_passes(1);  // 30 s after the first reload
    EXPECT_EQ(r.host.page_reloads, 2);
    r.ui_passes(6);
    EXPECT_EQ(r.host.page_reloads, 2);
    EXPECT_EQ(r.host.restarts, std::vector<std::string>{"界面持续无心跳"});
    EXPECT_TRUE(r.s.restart_logged);
    r.ui_passes(2);  // refused restarts are tried again every pass
    EXPECT_EQ(r.host.restarts.size(), 3u);

    // A timely heartbeat starts the count over.
    watchdog_heartbeat(r.s, r.host.clock);
    r.ui_passes(1);
    EXPECT_EQ(r.s.heartbeat_reloads, 0u);
    r.ui_passes(6);
    EXPECT_EQ(r.host.page_reloads, 3);
}

TEST(Watchdog, PauseHoldsTheHeartbeatCheckFor600Seconds) {
    Rig r;
    watchdog_pause(r.s, r.host.clock);
    const auto paused_at = r.host.clock;
    while (r.host.clock + kWatchdogPeriodSecs < paused_at + 600) r.ui_passes(1);
    EXPECT_EQ(r.host.page_reloads, 0);
    r.ui_passes(1);  // 600 s after the pause
    EXPECT_EQ(r.host.page_reloads, 1);

    watchdog_pause(r.s, r.host.clock);
    r.ui_passes(20);
    watchdog_resume(r.s, r.host.clock);  // resuming counts as a heartbeat
    r.ui_passes(5);
    EXPECT_EQ(r.host.page_reloads, 1);
    r.ui_passes(1);
    EXPECT_EQ(r.host.page_reloads, 2);
}

TEST(Watchdog, WakingFromSleepIsNotAMissingHeartbeat) {
    Rig r;
    r.ui_passes(1, true);
    r.host.clock += 3600;  // the machine slept an hour
    ui_watchdog_pass(r.s, r.host);
    EXPECT_EQ(r.host.page_reloads, 0);
    EXPECT_EQ(r.s.ui_tick, r.host.clock);
    EXPECT_EQ(r.s.last_heartbeat, r.host.clock);
    r.host.clock += 5;
    r.loop.pass(r.s, r.host);
    EXPECT_EQ(r.loop.strikes, 0);  // the tick is fresh
}

TEST(Watchdog, StalledMainLoopNeedsTwoLatePasses) {
    Rig r;
    r.loop.pass(r.s, r.host);  // no tick yet: nothing to judge
    EXPECT_EQ(r.loop.strikes, 0);
    r.ui_passes(1);
    const auto tick = r.host.clock;
    // The UI watchdog now hangs in its visibility question; the tick stands still.
    for (int i = 0; i < 4; ++i) {
        r.host.clock += 5;
        r.loop.pass(r.s, r.host);
    }
    EXPECT_EQ(r.host.clock - tick, 20u);  // exactly 20 s is not late yet
    EXPECT_TRUE(r.host.restarts.empty());
    r.host.clock += 5;
    r.loop.pass(r.s, r.host);  // one late pass
    EXPECT_TRUE(r.host.restarts.empty());
    EXPECT_EQ(r.loop.strikes, 1);

    // A single late pass followed by a fresh tick does not count.
    Rig once;
    once.ui_passes(1);
    once.host.clock += 25;
    once.loop.pass(once.s, once.host);
    once.ui_passes(1);
    once.loop.pass(once.s, once.host);
    EXPECT_EQ(once.loop.strikes, 0);

    r.host.clock += 5;
    r.loop.pass(r.s, r.host);  // second late pass in a row
    EXPECT_EQ(r.host.force_shows, 1);
    EXPECT_EQ(r.host.restarts, std::vector<std::string>{"看门狗主循环停摆"});
    EXPECT_EQ(r.loop.strikes, 0);  // refused: counting starts over
    r.host.clock += 5;
    r.loop.pass(r.s, r.host);
    EXPECT_EQ(r.host.restarts.size(), 1u);  // every second pass tries again
    r.host.clock += 5;
    r.loop.pass(r.s, r.host);
    EXPECT_EQ(r.host.restarts.size(), 2u);
}

TEST(Watchdog, MainWindowLeftHiddenByACapture) {
    Rig r;
    r.host.windows["main"] = Visibility::Hidden;
    r.s.hidden_for_capture = true;
    r.ui_passes(12);  // 60 s hidden counts from the first pass that saw it
    EXPECT_EQ(r.host.force_shows, 0);
    r.ui_passes(1);
    EXPECT_EQ(r.host.force_shows, 1);
    EXPECT_EQ(r.host.capture_reloads, 1);
    EXPECT_FALSE(r.s.hidden_for_capture);
    EXPECT_EQ(r.s.hidden_since, 0u);
    EXPECT_EQ(r.s.last_heartbeat, r.host.clock);

    // An overlay on screen means the user is choosing a region: left alone.
    r.s.hidden_for_capture = true;
    r.host.windows["capture"] = Visibility::Visible;
    r.ui_passes(30);
    EXPECT_EQ(r.host.capture_reloads, 1);

    // Without it the recovery happens at most six times per process.
    r.host.windows["capture"] = Visibility::Hidden;
    for (int i = 0; i < 10; ++i) {
        r.s.hidden_for_capture = true;
        r.ui_passes(13);
    }
    EXPECT_EQ(r.host.capture_reloads, 6);
    EXPECT_TRUE(r.host.restarts.empty());  // no heartbeat check while hidden
}

TEST(Watchdog, VisibleMainWindowClearsTheCaptureCount) {
    Rig r;
    r.host.windows["main"] = Visibility::Hidden;
    r.s.hidden_for_capture = true;
    r.ui_passes(5, true);
    EXPECT_NE(r.s.hidden_since, 0u);
    r.host.windows["main"] = Visibility::Unknown;  // an unanswered question counts as visible
    r.ui_passes(1, true);
    EXPECT_EQ(r.s.hidden_since, 0u);
    EXPECT_FALSE(r.s.hidden_for_capture);

    r.host.windows.erase("main");  // no window at all: nothing is judged
    r.ui_passes(20);
    EXPECT_EQ(r.host.page_reloads, 0);
}

TEST(Watchdog, HeartbeatCommandsMoveTheSharedState) {
    Context ctx;
    Dispatcher d(ctx);
    register_all_commands(d);
    auto call = [&](const char* name) {
        std::string out;
        d.dispatch(Call{name, json::object(), "main", [&](bool ok, std::string text) {
                            EXPECT_TRUE(ok) << name;
                            out = text;
                        }});
        return out;
    };
    auto& s = watchdog_state();
    s.last_heartbeat = 1;
    EXPECT_EQ(call("ui_heartbeat"), "null");
    const auto now = now_secs();
    EXPECT_GE(s.last_heartbeat + 2, now);
    EXPECT_EQ(call("ui_watchdog_pause"), "null");
    EXPECT_GE(s.pause_until, now + 600);
    s.last_heartbeat = 1;
    EXPECT_EQ(call("ui_watchdog_resume"), "null");
    EXPECT_EQ(s.pause_until, 0u);
    EXPECT_GE(s.last_heartbeat + 2, now);
}

std::string self_heal_note_answer() {
    Context ctx;
    Dispatcher d(ctx);
    register_all_commands(d);
    std::string out;
    d.dispatch(Call{"self_heal_note", json::object(), "main",
                    [&](bool, std::string text) { out = text; }});
    return out;
}

TEST(Watchdog, SelfHealNoteOnlyAfterARestart) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("VISTELO_SELF_RESTART", "", 1);  // any value counts, the empty one too
        bool ok = self_heal_note_answer() ==
                      json("界面刚才卡住了，已自动重启恢复（打开的位置可能回到初始）").dump() &&
                  self_heal_note_answer() == self_heal_note_answer() &&
                  std::getenv("VISTELO_SELF_RESTART") == nullptr;  // children of ours never see it
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    unsetenv("VISTELO_SELF_RESTART");
    EXPECT_EQ(self_heal_note_answer(), "null");
}

}  // namespace
}  // namespace vistelo

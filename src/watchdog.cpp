/*
 * Runs two detached threads that watch the program through one shared set of atomics. The UI
 * watchdog stamps `ui_tick`, asks the host about window visibility and then judges the age of the
 * page's heartbeat. The main-loop watchdog looks only at that stamp, which grows old when the UI
 * watchdog is stuck waiting for an answer. The page's calls move the heartbeat and pause times
 * that the UI pass reads.
 */
#include "src/watchdog.h"

#include <chrono>
#include <thread>

#include "base/logger.h"
#include "base/text.h"
#include "src/updater.h"

namespace vistelo {

std::uint64_t now_secs() { return now_unix_millis() / 1000; }

WatchdogState& watchdog_state() {
    static WatchdogState state;
    return state;
}

namespace {

// Gives 0 when the clock was set back, where plain unsigned subtraction would wrap to a huge age
// and set off a repair.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

constexpr std::uint64_t kSleepGapSecs = 90;
constexpr std::uint64_t kStallSecs = 20;
constexpr std::uint64_t kCaptureStuckSecs = 60;
constexpr std::uint32_t kCaptureRecoveries = 6;
constexpr std::uint64_t kHeartbeatSecs = 30;

}  // namespace

void ui_watchdog_pass(WatchdogState& s, WatchdogHost& host) {
    const std::uint64_t now = host.now();
    // Stamped before the visibility question below, which can block; a pass stuck there leaves the
    // tick ageing.
    const std::uint64_t previous = s.ui_tick.exchange(now);
    if (previous != 0 && since(now, previous) > kSleepGapSecs) {
        // The machine slept: the page had no chance to beat.
        s.last_heartbeat = now;
        return;
    }

    Visibility main = host.visibility("main");
    if (main == Visibility::Missing) return;
    if (main == Visibility::Hidden) {
        if (!s.hidden_for_capture) return;
        // The clock is read again because the visibility question may have taken long.
        const std::uint64_t now2 = host.now();
        // Zero means no count is running, so the first hidden pass only starts it.
        if (s.hidden_since == 0) s.hidden_since = now2;
        const std::uint64_t hidden_for = since(now2, s.hidden_since);
        if (hidden_for < kCaptureStuckSecs) return;
        if (host.visibility("capture") == Visibility::Visible) return;
        // fetch_add returns the old count, so 0 to 5 lead to six recoveries in the life of the
        // process; afterwards this branch only counts.
        const std::uint32_t n = s.capture_reloads.fetch_add(1);
        if (n >= kCaptureRecoveries) return;
        log_error("watchdog",
                  format_text("主窗因截屏已连续隐藏 {}s "
                              "且覆盖窗不在（截屏链路疑似卡死），恢复主窗并重载界面（第 {} 次）",
                              hidden_for, n + 1));
        s.hidden_since = 0;
        s.hidden_for_capture = false;
        // Gives the reloaded page a fresh 30 s before the heartbeat check can act.
        s.last_heartbeat = now2;
        host.force_show_main();
        host.start_reload_after_capture_stuck();
        return;
    }

    // Unknown visibility arrives here together with Visible, so a missing answer does not stop the
    // heartbeat check.
    s.hidden_since = 0;
    s.hidden_for_capture = false;
    if (host.now() < s.pause_until) return;

    const std::uint64_t gap = since(host.now(), s.last_heartbeat);
    // Only the page's own beat resets the reload count (see watchdog_heartbeat): our reloads
    // also move last_heartbeat, and resetting on any fresh stamp would loop on reloads forever.
    if (gap < kHeartbeatSecs) return;
    // Old counts 0 and 1 reload, 2 and above restart. If beats stop at 0 s, reloads come at about
    // 30 s and 60 s and the restart at about 90 s.
    const std::uint32_t n = s.heartbeat_reloads.fetch_add(1);
    if (n < 2) {
        log_error(
            "watchdog",
            format_text("界面 {}s 没有心跳（JS 主线程卡死或 IPC 断链），自动重载界面（第 {} 次）",
                        gap, n + 1));
        s.last_heartbeat = host.now();
        host.start_reload_main_page();
        return;
    }
    if (!s.restart_logged.exchange(true))
        log_error("watchdog", format_text("界面已 {}s 无心跳且两次重载无效，尝试自愈重启", gap));
    // When the restart is refused, `last_heartbeat` stays old, so the next pass tries again;
    // `restart_logged` keeps the log to one entry.
    host.self_restart("界面持续无心跳");
}

void MainLoopWatchdog::pass(WatchdogState& s, WatchdogHost& host) {
    const std::uint64_t tick = s.ui_tick;
    // Zero means the UI watchdog has not made its first pass yet.
    if (tick == 0) return;
    // Two stale passes in a row are needed. After a system sleep the tick can look old once, and
    // the UI watchdog gets time to renew it.
    strikes = since(host.now(), tick) > kStallSecs ? strikes + 1 : 0;
    if (strikes < 2) return;
    if (!s.restart_logged.exchange(true))
        log_error("watchdog", "看门狗主循环已停摆（≥20s 没有 tick），强亮主窗并自愈重启");
    host.force_show_main();
    host.self_restart("看门狗主循环停摆");
    // Reached after a refused restart; two more stale passes must follow before the next attempt.
    strikes = 0;
}

void watchdog_heartbeat(WatchdogState& s, std::uint64_t now) {
    s.last_heartbeat = now;
    s.heartbeat_reloads = 0;
}

void watchdog_pause(WatchdogState& s, std::uint64_t now) {
    s.pause_until = now + kWatchdogPauseSecs;
}

void watchdog_resume(WatchdogState& s, std::uint64_t now) {
    s.last_heartbeat = now;
    s.heartbeat_reloads = 0;
    s.pause_until = 0;
}

void start_watchdogs(std::shared_ptr<WatchdogHost> host) {
    WatchdogState& s = watchdog_state();
    // Without this stamp the heartbeat would be 0, and the first pass would see an age of decades
    // and reload the page.
    s.last_heartbeat = host->now();
    const auto period = std::chrono::seconds(kWatchdogPeriodSecs);
    std::thread([host, &s, period] {
        for (;;) {
            std::this_thread::sleep_for(period);
            ui_watchdog_pass(s, *host);
        }
    }).detach();
    std::thread([host, &s, period] {
        MainLoopWatchdog dog;
        for (;;) {
            std::this_thread::sleep_for(period);
            dog.pass(s, *host);
        }
    }).detach();
}

}  // namespace vistelo

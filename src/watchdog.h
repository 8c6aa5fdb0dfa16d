// The UI and main-loop watchdogs: they notice a page without heartbeat, a main window left
// hidden by a stuck capture and a stalled main loop, and repair them in rising steps (show the
// window, reload the page, restart the program).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace vistelo {

// Whole Unix seconds from the precise clock; 0 before 1970.
std::uint64_t now_secs();

// Process-wide watchdog state, shared with the heartbeat commands and the capture code.
struct WatchdogState {
    std::atomic<std::uint64_t> ui_tick{0};         // time of the UI watchdog's latest pass
    std::atomic<std::uint64_t> last_heartbeat{0};  // the page's latest sign of life
    std::atomic<std::uint64_t> pause_until{0};     // heartbeat check suspended before this
    std::atomic<bool> hidden_for_capture{false};   // a capture hid the main window
    std::atomic<std::uint64_t> hidden_since{0};    // when the hidden-for-capture count began
    std::atomic<std::uint32_t> heartbeat_reloads{0};
    std::atomic<std::uint32_t> capture_reloads{0};  // never reset
    std::atomic<bool> restart_logged{false};        // shared by both watchdogs, never reset
};

WatchdogState& watchdog_state();

inline constexpr std::uint64_t kWatchdogPeriodSecs = 5;
inline constexpr std::uint64_t kWatchdogPauseSecs = 600;

enum class Visibility { Missing, Visible, Hidden, Unknown };

// What the watchdogs need of the program; the real one talks to the shell, tests use a fake.
class WatchdogHost {
  public:
    virtual ~WatchdogHost() = default;
    virtual std::uint64_t now() = 0;
    // Asked of the main thread: it waits while the main loop is stalled, which is what freezes
    // `ui_tick` for the main-loop watchdog.
    virtual Visibility visibility(const std::string& label) = 0;
    // Shows the main window over the window system's own connection, past a stalled loop.
    virtual void force_show_main() = 0;
    // Each starts a short-lived thread.
    virtual void start_reload_main_page() = 0;
    virtual void start_reload_after_capture_stuck() = 0;
    // Returns only when the restart was refused.
    virtual void self_restart(const std::string& reason) = 0;
};

// One pass of the UI watchdog, run after its 5 s sleep.
void ui_watchdog_pass(WatchdogState& s, WatchdogHost& host);

// The main-loop watchdog keeps a strike count between passes.
struct MainLoopWatchdog {
    int strikes = 0;
    // One pass, run after its 5 s sleep.
    void pass(WatchdogState& s, WatchdogHost& host);
};

// The page's calls.
void watchdog_heartbeat(WatchdogState& s, std::uint64_t now);
void watchdog_pause(WatchdogState& s, std::uint64_t now);
void watchdog_resume(WatchdogState& s, std::uint64_t now);

// Sets `last_heartbeat` to now and starts both watchdog threads, which run until the process
// ends. Called once.
void start_watchdogs(std::shared_ptr<WatchdogHost> host);

}  // namespace vistelo

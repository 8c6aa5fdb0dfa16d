// The boss key: hide the main window to the tray in a hurry, putting up a temporary tray icon
// when the user keeps none, and take that icon away again shortly after the window is back.
#pragma once

#include <atomic>
#include <functional>

#include "base/result.h"

namespace vistelo {

// Set while the tray icon exists only because of the boss key.
std::atomic<bool>& temp_tray_armed();

// What the boss key needs of the program; the real one is built over the shell.
class BossKeyHost {
  public:
    virtual ~BossKeyHost() = default;
    virtual bool main_window_exists() = 0;
    virtual bool has_tray() = 0;
    // Puts up the program's tray icon with its handlers; fails with the tray's message.
    virtual Result<void> build_tray() = 0;
    virtual void remove_tray() = 0;
    // The user's tray_on_close setting, read fresh.
    virtual bool tray_on_close() = 0;
    virtual Result<void> hide_main_window() = 0;
    virtual void request_webview_suspend() = 0;
    // Runs `fn` on the main thread (inline when already there); false when it was dropped.
    virtual bool post(std::function<void()> fn) = 0;
};

// Main thread: makes sure a tray icon exists, hides the window and suspends its web view.
void hide_main_to_tray(BossKeyHost& host);

// The command's work: after 180 ms on a thread of its own, posts hide_main_to_tray.
void start_boss_key_hide(std::function<BossKeyHost&()> host);

// To be called by restore_main_window: when the boss key had armed a temporary tray, disarms
// it and, 600 ms later, removes the tray (unless the boss key armed it again or the user now
// keeps a tray).
void after_main_window_restored(std::function<BossKeyHost&()> host);

// Main thread: the removal step of the follow-up.
void remove_temp_tray(BossKeyHost& host);

}  // namespace vistelo

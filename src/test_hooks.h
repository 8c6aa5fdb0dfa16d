// Hooks for the end-to-end tests, inert unless their variables are set:
//   VISTELO_TEST_STALL_MAIN_LOOP_AFTER=<seconds>: the main loop blocks for good that long after
//     start-up (read once at entry and removed, so a restarted process runs normally);
//   VISTELO_TEST_PROBE_FILE=<path>: every process appends one JSON line with its pid and its
//     self_heal_note answer at start-up (kept, so a restarted process reports too);
//   VISTELO_TEST_HOLD_PAGE=<path>: the page's reports that change the window (its first frame,
//     its viewer showing the launch picture) are kept back until <path> exists, so that a test
//     sees the window as it is before the page has taken over;
//   VISTELO_TEST_HOLD_PAGING=<path>: the same for the page's reports that it shows a step the
//     window painted by itself, so that a test sees the window's picture;
//   VISTELO_TEST_SECOND_VIEW=<label>: a second, hidden window with the application's page under
//     that label.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vistelo {

class Context;

// Reads the variables; call once at entry, before anything starts a child.
void take_test_hooks();

// From the start-up hook: writes the probe line and arms the stall.
void run_test_hooks(Context& ctx);

// True when the page is held: `report` then runs on the main thread once the hold ends.
bool hold_page_report(Context& ctx, std::function<void()> report);
bool hold_paging_report(Context& ctx, std::function<void()> report);

}  // namespace vistelo

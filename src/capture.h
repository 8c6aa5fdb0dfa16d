// Screen capture as the rest of the program sees it: whether a capture is pending, showing the
// main window after one, the toast window and the capture hotkeys.
//
// This is the least form of the component: nothing creates a capture yet, no hotkey is held and
// the toast is written to the log; the screen-capture work completes it.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vistelo {

class Context;

// The capture in progress and the folder the browser shows.
struct CaptureState {
    std::mutex mutex;
    // The frozen screen frame waiting in the overlay for the user's selection.
    std::optional<std::filesystem::path> pending_frame;
    std::string current_dir;
};

// True while a frozen frame waits for the user's selection.
bool capture_pending(Context& ctx);

// Forgets a pending capture and deletes its frame (a failed deletion is ignored), then hides the
// window "capture" when it exists.
void discard_pending_capture(Context& ctx);

// Clears the watchdog's hidden-for-capture count; when "main" exists, resumes its web view and
// shows it: with `focus` unminimised, focused and raised, otherwise without activating it.
void show_main_after_capture(Context& ctx, bool focus);

// When the web view is suspended or being suspended: marks it active, counts as a heartbeat and
// posts the resume of the main web view to the main thread.
void post_webview_resume(Context& ctx);

// Shows a short message near the pointer on a thread of its own; returns at once.
void show_toast_async(const std::string& message,
                      std::optional<std::pair<int, int>> position = std::nullopt);

// Registers the capture hotkeys from the settings and starts the open keys when they are on;
// answers the hotkeys that could not be registered.
std::vector<std::string> register_capture_shortcuts(Context& ctx);

}  // namespace vistelo

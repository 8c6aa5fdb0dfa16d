// Screen capture as the rest of the program sees it: whether a capture is pending, showing the
// main window after one, the toast window and the capture hotkeys.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/capture/capture_session.h"
#include "src/settings/record.h"

namespace vistelo {

class Context;

// The capture in progress and the folder the browser shows.
struct CaptureState {
    std::mutex mutex;
    // The frozen screen frame waiting in the overlay for the user's selection.
    std::optional<PendingCapture> pending;
    std::string current_dir;
    std::uint64_t toast_seq = 0;  // cursor toasts shown so far

    // Read without the mutex. When the pending capture was stored (whole seconds, 0: none),
    // and whether the overlay of the latest capture has been built (false only while it is).
    std::atomic<std::uint64_t> pending_since{0};
    std::atomic<bool> overlay_built{true};
    // A capture is copying the screen or building its overlay.
    std::atomic<bool> capturing{false};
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

// One capture hotkey: the setting that may override its accelerator, the built-in accelerator,
// and what it captures.
struct CaptureShortcut {
    std::optional<std::string> AppSettings::*setting;
    const char* accelerator;
    const char* mode;  // "full", "region", "window" or "ocr"
    bool edit;         // the saved capture opens in the editor
};

inline const CaptureShortcut kCaptureShortcuts[7] = {
    {&AppSettings::capture_full, "Ctrl+Alt+Digit1", "full", false},
    {&AppSettings::capture_region, "Ctrl+Alt+Digit2", "region", false},
    {&AppSettings::capture_window, "Ctrl+Alt+Digit3", "window", false},
    {&AppSettings::capture_full_edit, "Ctrl+Shift+Digit1", "full", true},
    {&AppSettings::capture_region_edit, "Ctrl+Shift+Digit2", "region", true},
    {&AppSettings::capture_window_edit, "Ctrl+Shift+Digit3", "window", true},
    {&AppSettings::capture_ocr, "Ctrl+Backquote", "ocr", false},
};

// The row's setting without the white space around it when it is not blank, else its default.
// An invalid setting is kept: it is tried and reported as failed.
std::string effective_accelerator(const AppSettings& settings, const CaptureShortcut& row);

// Lets go of every global key, then, when capture is switched on, holds the seven hotkeys from
// the settings (each press starts a capture); restarts the open keys. Answers the accelerators
// that could not be held, in table order, each failure logged with its reason.
std::vector<std::string> register_capture_shortcuts(Context& ctx);

// Main thread: when capture is switched on, builds the overlay ahead (CaptureOverlay::prepare),
// so that the first capture is as quick as the later ones.
void prepare_capture_overlay(Context& ctx);

// The seven effective accelerators in table order, each empty unless it is held now.
std::vector<std::string> registered_capture_shortcuts(Context& ctx);

}  // namespace vistelo

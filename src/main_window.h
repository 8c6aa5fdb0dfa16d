// The main window's life: the first-frame reveal with its fallback and the start-up marker,
// dropped files, the close flow (hide to the tray or ask the page), and suspending the web view
// while the window sits in the tray.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/app_shell.h"
#include "shell/window.h"

namespace vistelo {

class Context;

inline constexpr const char* kMainWindow = "main";

// Process-wide flags of the main window, registered once in the context.
struct MainWindowState {
    std::atomic<bool> first_frame_shown{false};
    std::atomic<bool> maximize_on_first_show{false};
    // 0: the web view is active; 1: a suspend was requested; 2: suspended.
    std::atomic<int> webview_suspend_state{0};
    std::atomic<bool> tray_toast_shown{false};
    std::atomic<bool> tray_menu_handler_installed{false};
    // The main window's X11 id, for showing it past a stalled main loop; 0 while unknown.
    std::atomic<std::uint64_t> main_hwnd{0};
};

// The context's state; registered on first use.
MainWindowState& main_window_state(Context& ctx);
Window* main_window(Context& ctx);

inline constexpr std::chrono::seconds kFirstFrameFallback{6};

// The page painted its first frame (or the fallback fired): shows the window once, maximised
// when the geometry restore asked for it, and writes the start-up marker. Main thread.
void show_main_window_once(Context& ctx);

// After `delay`, shows the window when the page has not reported, logging why. Own thread.
void start_first_frame_fallback(Context& ctx,
                                std::chrono::milliseconds delay = kFirstFrameFallback);

// ok-<version>.json in `update_folder`: {"ts":<unix ms>,"version":"<version>"}. The folder is
// created; failures are silent, for the update helper simply does not find the marker then.
void write_startup_marker(const std::filesystem::path& update_folder, const std::string& version,
                          std::uint64_t now_ms);

// {items: [{isDir, isImage, path}, ...]} in the order the paths came.
nlohmann::json file_drop_payload(const std::vector<std::string>& paths);

// Stores the main window's position, size and maximised state as closing it does; nothing when
// there is no main window or its geometry cannot be read. Main thread.
void save_main_window_placement(Context& ctx);

// The window-event handler. True keeps the default action from happening (the close of "main").
bool on_window_event(Context& ctx, Window& window, const WindowEvent& event);

// Asks for the main web view to be suspended; does nothing while a suspend is under way.
void request_webview_suspend(Context& ctx);
// Main thread: hides the web view and asks it to suspend.
void webview_suspend(Context& ctx);
// Main thread: the answer of the suspend call.
void on_webview_suspended(Context& ctx, bool suspended);
// Main thread: makes the web view visible and active again; failures are ignored.
void webview_resume(Context& ctx);

// Brings the main window back (tray, second launch, open keys), and takes away the boss key's
// temporary tray shortly after.
void restore_main_window(Context& ctx);

}  // namespace vistelo

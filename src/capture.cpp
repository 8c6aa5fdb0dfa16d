/*
 * Keeps the state around a screen capture in step for the rest of the program and binds the global
 * capture keys. A key press goes from the handler set in register_capture_shortcuts to
 * trigger_capture; a capture left waiting is dropped by discard_pending_capture, and
 * show_main_after_capture brings back the main window and its web view. The pending capture lives
 * in CaptureState and is touched here under its mutex, while the atomics beside it are written
 * without it.
 */
#include "src/capture.h"

#include <system_error>

#include "base/logger.h"
#include "base/text.h"
#include "shell/app_shell.h"
#include "shell/window.h"
#include "src/capture/capture_flow.h"
#include "src/capture/shortcuts.h"
#include "src/context.h"
#include "src/main_window.h"
#include "src/open_keys.h"
#include "src/settings/store.h"
#include "src/watchdog.h"

namespace vistelo {

bool capture_pending(Context& ctx) {
    auto* state = ctx.find<CaptureState>();
    if (!state) return false;
    std::lock_guard lock(state->mutex);
    return state->pending.has_value();
}

void discard_pending_capture(Context& ctx) {
    if (auto* state = ctx.find<CaptureState>()) {
        std::optional<PendingCapture> pending;
        {
            std::lock_guard lock(state->mutex);
            // Taking the capture out in one step under the lock means that of two callers only one
            // gets the path. The file is deleted after the lock is released, so disk access does
            // not hold up others.
            pending = std::exchange(state->pending, std::nullopt);
        }
        if (pending) {
            std::error_code ec;
            std::filesystem::remove(pending->frozen_path, ec);
        }
    }
    if (auto* windows = ctx.find<Windows>())
        if (auto* overlay = windows->find("capture")) (void)overlay->hide();
}

void post_webview_resume(Context& ctx) {
    if (!main_window(ctx)) return;
    // Swapping in 0 lets just one of several concurrent callers go on, so one suspension leads to
    // one posted resume.
    if (main_window_state(ctx).webview_suspend_state.exchange(0) == 0) return;
    watchdog_state().last_heartbeat = now_secs();
    auto* main_thread = ctx.find<MainThread>();
    if (!main_thread || !main_thread->post([&ctx] { webview_resume(ctx); }))
        log_error("webview", format_text("恢复 WebView2 派发失败：{}", "主线程已结束"));
}

void show_main_after_capture(Context& ctx, bool focus) {
    auto& dog = watchdog_state();
    dog.hidden_for_capture = false;
    dog.hidden_since = 0;
    // The main window is back: the guard has nothing left to watch.
    if (auto* state = ctx.find<CaptureState>()) {
        state->pending_since = 0;
        state->overlay_built = true;
    }
    Window* main = main_window(ctx);
    if (!main) return;
    post_webview_resume(ctx);
    if (focus) {
        if (main->is_minimized()) (void)main->unminimize();
        (void)main->show();
        (void)main->set_focus();
    } else {
        (void)main->show();
    }
}

std::string effective_accelerator(const AppSettings& settings, const CaptureShortcut& row) {
    // A setting of " Ctrl+F1 " answers "Ctrl+F1"; one made of blanks falls through to the built-in
    // key.
    const auto& value = settings.*(row.setting);
    if (value) {
        std::string trimmed(trim_unicode_space(*value));
        if (!trimmed.empty()) return trimmed;
    }
    return row.accelerator;
}

void prepare_capture_overlay(Context& ctx) {
    auto* overlay = ctx.find<CaptureOverlay>();
    if (overlay && is_on(load_settings().capture_enabled)) overlay->prepare();
}

std::vector<std::string> register_capture_shortcuts(Context& ctx) {
    std::vector<std::string> failed;
    auto* keys = ctx.find<Shortcuts>();
    // The keys are dropped even when capture is switched off, which is how switching it off frees
    // them.
    if (keys) keys->remove_all();
    const AppSettings settings = load_settings();
    if (keys && is_on(settings.capture_enabled)) {
        for (const CaptureShortcut& row : kCaptureShortcuts) {
            const std::string accel = effective_accelerator(settings, row);
            std::string mode = row.mode;
            const bool edit = row.edit;
            // The handler outlives this loop, so it holds its own copies of mode and edit; ctx is
            // held by reference and must outlive the binding.
            auto added = keys->add(accel, [&ctx, mode, edit](bool pressed) {
                if (pressed) trigger_capture(ctx, mode, edit);
            });
            if (!added) {
                log_error("capture", format_text("快捷键 {} 绑定失败: {}", accel, added.error()));
                failed.push_back(accel);
            }
        }
    }
    (void)spawn_open_keys_thread(ctx);
    return failed;
}

std::vector<std::string> registered_capture_shortcuts(Context& ctx) {
    std::vector<std::string> out;
    auto* keys = ctx.find<Shortcuts>();
    const AppSettings settings = load_settings();
    for (const CaptureShortcut& row : kCaptureShortcuts) {
        const std::string accel = effective_accelerator(settings, row);
        out.push_back(keys && keys->holds(accel) ? accel : std::string());
    }
    return out;
}

}  // namespace vistelo

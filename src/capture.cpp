#include "src/capture.h"

#include <system_error>

#include "base/logger.h"
#include "base/text.h"
#include "shell/app_shell.h"
#include "shell/window.h"
#include "src/context.h"
#include "src/main_window.h"
#include "src/open_keys.h"
#include "src/watchdog.h"

namespace vistelo {

bool capture_pending(Context& ctx) {
    auto* state = ctx.find<CaptureState>();
    if (!state) return false;
    std::lock_guard lock(state->mutex);
    return state->pending_frame.has_value();
}

void discard_pending_capture(Context& ctx) {
    if (auto* state = ctx.find<CaptureState>()) {
        std::optional<std::filesystem::path> frame;
        {
            std::lock_guard lock(state->mutex);
            frame = std::move(state->pending_frame);
            state->pending_frame.reset();
        }
        if (frame) {
            std::error_code ec;
            std::filesystem::remove(*frame, ec);
        }
    }
    if (auto* windows = ctx.find<Windows>())
        if (auto* overlay = windows->find("capture")) (void)overlay->hide();
}

void post_webview_resume(Context& ctx) {
    if (!main_window(ctx)) return;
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

void show_toast_async(const std::string& message, std::optional<std::pair<int, int>>) {
    log_info("toast", message);
}

std::vector<std::string> register_capture_shortcuts(Context& ctx) {
    // No capture hotkey is held yet, so none can fail; the open keys follow their own switch.
    (void)spawn_open_keys_thread(ctx);
    return {};
}

}  // namespace vistelo

/*
 * Hides the main window to the tray and later removes a tray icon put up only for that. Both
 * halves wait on a detached thread, then post their work to the main thread; they call the host
 * function again after the wait instead of keeping a reference. The temp_tray_armed flag links
 * them: hiding sets it, restoring clears it.
 */
#include "src/boss_key.h"

#include <chrono>
#include <thread>

#include "base/logger.h"
#include "base/text.h"

namespace vistelo {

std::atomic<bool>& temp_tray_armed() {
    static std::atomic<bool> armed{false};
    return armed;
}

void hide_main_to_tray(BossKeyHost& host) {
    if (!host.main_window_exists()) {
        log_error("bosskey", format_text("缩到托盘失败：{}", "主窗口不存在"));
        return;
    }
    if (!host.has_tray()) {
        if (auto built = host.build_tray(); !built) {
            log_error("bosskey", format_text("缩到托盘失败：{}", built.error()));
            return;
        }
    }
    // Set before the window is hidden, so that a restore right afterwards already finds it.
    if (!host.tray_on_close()) temp_tray_armed() = true;
    if (auto hidden = host.hide_main_window(); !hidden) {
        log_error("bosskey", format_text("缩到托盘失败：{}", hidden.error()));
        return;
    }
    host.request_webview_suspend();
}

void start_boss_key_hide(std::function<BossKeyHost&()> host) {
    std::thread([host = std::move(host)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(180));
        BossKeyHost& h = host();
        if (!h.post([host] { hide_main_to_tray(host()); }))
            log_error("bosskey", format_text("缩到托盘派发失败：{}", "主线程已结束"));
    }).detach();
}

void remove_temp_tray(BossKeyHost& host) {
    if (temp_tray_armed()) return;  // the boss key was pressed again meanwhile
    if (!host.tray_on_close()) host.remove_tray();
}

void after_main_window_restored(std::function<BossKeyHost&()> host) {
    // Reads and clears in one step, so two restores cannot both start a removal.
    if (!temp_tray_armed().exchange(false)) return;
    std::thread([host = std::move(host)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        (void)host().post([host] { remove_temp_tray(host()); });
    }).detach();
}

}  // namespace vistelo

/*
 * Shows the main window once the page is ready, hides it in the tray instead of closing it, and
 * suspends the web view while it sits there. The first-frame report and the fallback thread both
 * end in show_main_window_once, where an atomic flag lets one of them through. A close request
 * saves the placement, hides the window and asks for a suspend, which moves webview_suspend_state
 * from 0 to 1. The answer moves it on to 2, or finds that the window came back in the meantime and
 * undoes the suspend.
 */
#include "src/main_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "base/logger.h"
#include "base/startup_trace.h"
#include "base/text.h"
#include "core/src/file_scanner.h"
#include "src/boss_key.h"
#include "src/capture.h"
#include "src/capture/cursor_toast.h"
#include "src/context.h"
#include "src/settings/store.h"
#include "src/tray_menu.h"
#include "src/updater.h"

namespace vistelo {

MainWindowState& main_window_state(Context& ctx) {
    if (auto* s = ctx.find<MainWindowState>()) return *s;
    return ctx.emplace<MainWindowState>();
}

Window* main_window(Context& ctx) {
    auto* windows = ctx.find<Windows>();
    return windows ? windows->find(kMainWindow) : nullptr;
}

void write_startup_marker(const std::filesystem::path& update_folder, const std::string& version,
                          std::uint64_t now_ms) {
    // The error is not looked at: if the folder is still missing, mkostemps fails below and the
    // function returns.
    std::error_code ec;
    std::filesystem::create_directories(update_folder, ec);
    const std::string token = sanitize_file_token(version);
    // ordered: the helper reads ts before version.
    const std::string text = nlohmann::ordered_json{{"ts", now_ms}, {"version", version}}.dump();
    // A fresh file renamed over the marker; its name matches what the start-up tidy removes.
    std::string tmp = (update_folder / ("ok-" + token + "-XXXXXX.json")).string();
    // The 5 is the length of ".json", the suffix mkostemps leaves alone behind the six X it
    // replaces.
    int fd = mkostemps(tmp.data(), 5, O_CLOEXEC);
    if (fd < 0) return;
    // mkostemps creates the file with mode 0600, so the wider mode is set by hand. A short write
    // counts as a failure.
    bool ok = fchmod(fd, 0644) == 0 &&
              write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close stands first in the condition so that the descriptor is released even after a failed
    // write.
    ok = close(fd) == 0 && ok;
    const std::string target = (update_folder / ("ok-" + token + ".json")).string();
    // The rename stays inside one folder and replaces the old marker in one step, so a reader
    // never meets a half-written file.
    if (!ok || rename(tmp.c_str(), target.c_str()) != 0) unlink(tmp.c_str());
}

void show_main_window_once(Context& ctx) {
    auto& state = main_window_state(ctx);
    // exchange returns the old value, so whichever of the report and the fallback comes second
    // stops here.
    if (state.first_frame_shown.exchange(true)) return;
    startup_mark("first frame reported");
    Window* main = main_window(ctx);
    if (!main) return;
    post_webview_resume(ctx);
    (void)main->show();
    // Reading the request also clears it, so it is honoured once.
    if (state.maximize_on_first_show.exchange(false)) (void)main->maximize();
    if (auto dir = update_dir()) write_startup_marker(*dir, VISTELO_VERSION, now_unix_millis());
}

void start_first_frame_fallback(Context& ctx, std::chrono::milliseconds delay) {
    // The thread is detached and holds ctx by reference, so the context has to outlive the delay.
    std::thread([&ctx, delay] {
        std::this_thread::sleep_for(delay);
        // This test decides only about the log line. The show is posted either way, and
        // show_main_window_once drops it when the page was faster.
        if (!main_window_state(ctx).first_frame_shown)
            log_error("startup", "首帧信号超时未到，兜底显示主窗（前端未报到，界面可能不完整）");
        if (auto* main_thread = ctx.find<MainThread>())
            (void)main_thread->post([&ctx] { show_main_window_once(ctx); });
    }).detach();
}

nlohmann::json file_drop_payload(const std::vector<std::string>& paths) {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& path : paths) {
        std::error_code ec;
        // An error yields false, so a path that cannot be examined is reported as not being a
        // folder.
        bool is_dir = std::filesystem::is_directory(path, ec);
        // Member order isDir, isImage, path: nlohmann::json keeps members sorted.
        items.push_back({{"isDir", is_dir}, {"isImage", is_supported_image(path)}, {"path", path}});
    }
    return {{"items", std::move(items)}};
}

namespace {

void save_placement(Window& window) {
    auto position = window.outer_position();
    auto size = window.outer_size();
    // With half of the geometry unknown nothing is saved, and the earlier record stays.
    if (!position || !size) return;
    save_window_placement(position->x, position->y, size->width, size->height,
                          window.is_maximized());
}

void on_main_close_requested(Context& ctx, Window& window) {
    discard_pending_capture(ctx);
    // The placement is read while the window is still on screen, before it is hidden.
    save_placement(window);
    // The setting alone is not enough: without a tray icon the user would have nothing to click to
    // get the window back.
    if (is_on(load_settings().tray_on_close) && has_tray(ctx)) {
        (void)window.hide();
        request_webview_suspend(ctx);
        if (!main_window_state(ctx).tray_toast_shown.exchange(true))
            show_toast_async(ctx, "已收进托盘 · 点托盘图标随时唤回（右键可退出）");
        return;
    }
    if (auto* events = ctx.find<EventSink>()) events->emit("", "close-requested", nullptr);
}

}  // namespace

void save_main_window_placement(Context& ctx) {
    if (Window* main = main_window(ctx)) save_placement(*main);
}

bool on_window_event(Context& ctx, Window& window, const WindowEvent& event) {
    switch (event.kind) {
        case WindowEvent::Kind::file_drop:
            if (!event.paths.empty())
                if (auto* events = ctx.find<EventSink>())
                    events->emit("", "file-drop", file_drop_payload(event.paths));
            return false;
        case WindowEvent::Kind::paging_painted:
            if (auto* events = ctx.find<EventSink>())
                events->emit(window.label(), "viewer-paging-painted",
                             json{{"serial", event.serial}});
            return false;
        case WindowEvent::Kind::focused:
            // A focus event on a window that is still hidden must not wake the web view.
            if (window.label() == kMainWindow && window.is_visible()) post_webview_resume(ctx);
            return false;
        case WindowEvent::Kind::close_requested:
            if (window.label() != kMainWindow) return false;
            on_main_close_requested(ctx, window);
            return true;  // "main" is never closed; the program ends through exit_app or the tray
        default: return false;
    }
}

void request_webview_suspend(Context& ctx) {
    auto& state = main_window_state(ctx).webview_suspend_state;
    int expected = 0;
    // Only the step from 0 to 1 passes, so a second request returns while a suspend is pending or
    // done.
    if (!state.compare_exchange_strong(expected, 1)) return;
    if (!main_window(ctx)) {
        state = 0;
        return;
    }
    auto* main_thread = ctx.find<MainThread>();
    // If nothing can be posted, the state goes back to 0, or every later request would be turned
    // away above.
    if (!main_thread || !main_thread->post([&ctx] { webview_suspend(ctx); })) {
        state = 0;
        log_error("webview", format_text("挂起 WebView2 派发失败：{}", "主线程已结束"));
    }
}

void webview_suspend(Context& ctx) {
    auto& state = main_window_state(ctx).webview_suspend_state;
    Window* main = main_window(ctx);
    if (!main) {
        state = 0;
        return;
    }
    // Hiding comes before the suspend call; when it fails, no suspend is attempted and the state
    // is free again.
    if (auto hidden = main->set_webview_visible(false); !hidden) {
        state = 0;
        log_error("webview", format_text("隐藏 WebView 失败，放弃挂起：{}", hidden.error()));
        return;
    }
    auto asked =
        main->try_suspend_webview([&ctx](bool suspended) { on_webview_suspended(ctx, suspended); });
    // Here the call itself failed, so the view is shown again. A call that went through but was
    // answered with "no" leaves it hidden.
    if (!asked) {
        (void)main->set_webview_visible(true);
        state = 0;
        log_error("webview", format_text("TrySuspend 调用失败：{}", asked.error()));
    }
}

void on_webview_suspended(Context& ctx, bool suspended) {
    auto& state = main_window_state(ctx).webview_suspend_state;
    if (!suspended) {
        // The page is busy; it stays hidden until the next resume request.
        log_info("webview", "WebView2 未获准挂起（页面有活动），照常占着内存");
        return;
    }
    int expected = 1;
    // A state that is no longer 1 means it was changed after the request, so the finished suspend
    // is undone below instead of being recorded as 2.
    if (state.compare_exchange_strong(expected, 2)) {
        log_info("webview", "WebView2 已挂起（收进托盘，内存交还系统）");
        return;
    }
    // The window came back while the suspend ran, and its resume found nothing to resume yet.
    log_info("webview", "挂起完成时窗口已唤回，立即恢复");
    if (Window* main = main_window(ctx)) {
        (void)main->resume_webview();
        (void)main->set_webview_visible(true);
    }
}

void webview_resume(Context& ctx) {
    Window* main = main_window(ctx);
    if (!main) return;
    (void)main->set_webview_visible(true);
    (void)main->resume_webview();
}

void restore_main_window(Context& ctx) {
    show_main_after_capture(ctx, true);
    // The host is passed as a function, so it is looked up when that function is called and not
    // now.
    if (ctx.has<BossKeyHost>())
        after_main_window_restored([&ctx]() -> BossKeyHost& { return *ctx.find<BossKeyHost>(); });
}

}  // namespace vistelo

/*
 * Adapters that let the watchdogs, the boss key and second launches act on the windows, tray and
 * main thread held in the context. The adapters keep only a reference to the context and look
 * services up on each call, so they can be made before install_shell_services has run; until then
 * a lookup finds nothing and the call reports failure or does nothing. Work on windows that starts
 * from a watchdog is handed to the main thread, either waiting for an answer (visibility) or
 * without waiting (the reloads).
 */
#include "src/app_hosts.h"

#include <future>
#include <thread>

#include "base/logger.h"
#include "base/text.h"
#include "platform/x11_force_show.h"
#include "shell/app_shell.h"
#include "src/boss_key.h"
#include "src/capture.h"
#include "src/capture/overlay_window.h"
#include "src/context.h"
#include "src/launch_intent.h"
#include "src/main_thread_call.h"
#include "src/main_window.h"
#include "src/self_restart.h"
#include "src/settings/store.h"
#include "src/tray_menu.h"
#include "src/watchdog.h"

namespace vistelo {

namespace {

class ShellWatchdogHost : public WatchdogHost {
  public:
    explicit ShellWatchdogHost(Context& ctx) : ctx_(ctx) {}

    std::uint64_t now() override { return now_secs(); }

    // Blocks the calling thread until the main thread answers. Missing means that no window has
    // this label or no windows are registered yet; Unknown means that no answer came, which says
    // nothing about the window.
    Visibility visibility(const std::string& label) override {
        // Waiting here while the loop is stalled is what the main-loop watchdog notices.
        auto seen = ask_main_thread<Visibility>(ctx_, [this, label] {
            auto* windows = ctx_.find<Windows>();
            Window* w = windows ? windows->find(label) : nullptr;
            if (!w) return Visibility::Missing;
            return w->is_visible() ? Visibility::Visible : Visibility::Hidden;
        });
        return seen.value_or(Visibility::Unknown);
    }

    void force_show_main() override {
        // Works from the stored window id alone, without passing through the main thread, so it
        // does not depend on the loop still turning. An id of 0 means there is no window to show
        // yet.
        if (auto handle = main_window_state(ctx_).main_hwnd.load())
            (void)platform::force_show_x11_window(handle);
    }

    void start_reload_main_page() override {
        // The caller returns at once, whatever the lookup and the post take. The lambdas capture
        // the context and not this object, so the host may be gone when they run, but the context
        // must still exist.
        std::thread([&ctx = ctx_] {
            auto* main_thread = ctx.find<MainThread>();
            if (!main_thread) return;
            (void)main_thread->post([&ctx] {
                Window* main = main_window(ctx);
                if (!main) return;
                if (auto done = main->reload(); !done)
                    log_error("watchdog", format_text("重载界面失败: {}", done.error()));
            });
        }).detach();
    }

    void start_reload_after_capture_stuck() override {
        std::thread([&ctx = ctx_] {
            auto* main_thread = ctx.find<MainThread>();
            if (!main_thread) return;
            (void)main_thread->post([&ctx] {
                // The pending capture is dropped first and in every case, even when there is no
                // main window to reload.
                discard_pending_capture(ctx);
                if (Window* main = main_window(ctx)) (void)main->reload();
            });
        }).detach();
    }

    void self_restart(const std::string& reason) override {
        (void)vistelo::self_restart(reason, self_restart_stamp_path(), now_secs(),
                                    real_restart_actions());
    }

  private:
    Context& ctx_;
};

class ShellBossKeyHost : public BossKeyHost {
  public:
    explicit ShellBossKeyHost(Context& ctx) : ctx_(ctx) {}

    bool main_window_exists() override { return main_window(ctx_) != nullptr; }
    // The qualified name is needed here and in the methods below: inside the class the plain name
    // finds the member, which hides the free function that takes the context.
    bool has_tray() override { return vistelo::has_tray(ctx_); }
    Result<void> build_tray() override { return vistelo::build_tray(ctx_); }
    void remove_tray() override { vistelo::remove_tray(ctx_); }
    bool tray_on_close() override { return is_on(load_settings().tray_on_close); }
    Result<void> hide_main_window() override {
        Window* main = main_window(ctx_);
        if (!main) return fail("主窗口不存在");
        return main->hide();
    }
    void request_webview_suspend() override { vistelo::request_webview_suspend(ctx_); }
    // False means that fn was not queued, either because no main thread is registered or because
    // the post was refused.
    bool post(std::function<void()> fn) override {
        auto* main_thread = ctx_.find<MainThread>();
        return main_thread && main_thread->post(std::move(fn));
    }

  private:
    Context& ctx_;
};

template <class T>
std::shared_ptr<T> borrowed(T& object) {
    // The aliasing constructor with an empty owner gives a pointer that is not null but owns
    // nothing: dropping the last copy does not delete the object, and holding a copy does not keep
    // it alive.
    return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
}

}  // namespace

void install_shell_services(Context& ctx, AppShell& shell) {
    ctx.put<AppShell>(borrowed(shell));
    ctx.put<Windows>(borrowed<Windows>(shell));
    ctx.put<MainThread>(borrowed<MainThread>(shell));
    ctx.put<EventSink>(borrowed<EventSink>(shell));
    ctx.put<CaptureOverlay>(make_shell_capture_overlay(ctx));
}

std::shared_ptr<WatchdogHost> make_watchdog_host(Context& ctx) {
    return std::make_shared<ShellWatchdogHost>(ctx);
}

std::shared_ptr<BossKeyHost> make_boss_key_host(Context& ctx) {
    return std::make_shared<ShellBossKeyHost>(ctx);
}

std::shared_ptr<LaunchHooks> make_launch_hooks(Context& ctx) {
    auto hooks = std::make_shared<LaunchHooks>();
    hooks->first_frame_shown = [&ctx] { return main_window_state(ctx).first_frame_shown.load(); };
    hooks->capture_pending = [&ctx] { return capture_pending(ctx); };
    hooks->restore_main_window = [&ctx] { restore_main_window(ctx); };
    return hooks;
}

}  // namespace vistelo

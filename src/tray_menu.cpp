/*
 * Ties the shell's tray icon to the main window. tray_config describes the icon and leads its
 * clicks and menu choices to the handlers at the end, which bring the window back or start the
 * exit. The tray is looked up on each call; without one, has_tray is false, remove_tray does
 * nothing and build_tray fails.
 */
#include "src/tray_menu.h"

#include "base/logger.h"
#include "base/text.h"
#include "shell/app_shell.h"
#include "shell/tray.h"
#include "src/context.h"
#include "src/main_window.h"

namespace vistelo {

std::vector<TrayMenuItem> tray_menu_lines() {
    // The ids must match those compared in on_tray_menu, which ignores others.
    return {{"show", "显示主窗口"}, {"", ""}, {"quit", format_text("退出 {}", "秀览Vistelo")}};
}

TrayConfig tray_config(Context& ctx, std::string icon_png) {
    TrayConfig c;
    c.id = kTrayId;
    c.title = "秀览Vistelo";
    c.tooltip = "秀览Vistelo";
    c.icon_png = std::move(icon_png);
    c.menu = tray_menu_lines();
    // Both callbacks keep a reference to the context, which must outlive the tray.
    c.on_activate = [&ctx] { on_tray_activate(ctx); };
    c.on_menu_item = [&ctx](const std::string& id) { on_tray_menu(ctx, id); };
    return c;
}

bool has_tray(Context& ctx) {
    auto* tray = ctx.find<Tray>();
    return tray && tray->exists();
}

void remove_tray(Context& ctx) {
    if (auto* tray = ctx.find<Tray>()) tray->remove();
}

Result<void> build_tray(Context& ctx) {
    auto* tray = ctx.find<Tray>();
    if (!tray) return fail(kNoTrayHost);
    tray->remove();
    TRY_VOID(tray->build());
    log_info("tray", "托盘已就绪（左键唤回 / 右键退出）");
    return ok();
}

void on_tray_menu(Context& ctx, std::string_view id) {
    if (id == "show") {
        restore_main_window(ctx);
    } else if (id == "quit") {
        if (!main_window(ctx)) {
            // Through the event loop, so that its end runs the clean-up.
            if (auto* shell = ctx.find<AppShell>()) shell->exit(0);
            return;
        }
        restore_main_window(ctx);
        if (auto* events = ctx.find<EventSink>())
            events->emit(kMainWindow, "close-requested", nullptr);
    }
}

void on_tray_activate(Context& ctx) { restore_main_window(ctx); }

}  // namespace vistelo

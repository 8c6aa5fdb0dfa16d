// Building and running the application.
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/startup_trace.h"
#include "shell/app_shell.h"
#include "shell/clipboard.h"
#include "shell/status_notifier_tray.h"
#include "shell/toast_window.h"
#include "src/app.h"
#include "src/app_config.h"
#include "src/app_hosts.h"
#include "src/boss_key.h"
#include "src/canvas_export.h"
#include "src/capture.h"
#include "src/capture/shortcuts.h"
#include "src/context.h"
#include "src/dir_watcher.h"
#include "src/dispatcher.h"
#include "src/launch_intent.h"
#include "src/main_window.h"
#include "src/ocr_plugin.h"
#include "src/platform_services.h"
#include "src/process_exit.h"
#include "src/setup_app.h"
#include "src/tray_menu.h"
#include "src/updater/update_state.h"

namespace vistelo {

namespace {

// A call from a page through the dispatcher; the reply goes back as the JSON text the
// dispatcher wrote, which the shell passes on untouched.
void invoke_entry(Dispatcher& dispatcher, CommandCall call, CommandReply reply) {
    if (startup_trace_on()) startup_mark("command " + call.name);
    std::string traced = startup_trace_on() ? call.name : std::string();
    dispatcher.dispatch(Call{std::move(call.name), std::move(call.args), std::move(call.window),
                             [reply = std::move(reply), traced](bool ok, std::string payload) {
                                 if (!traced.empty()) startup_mark("answered " + traced);
                                 if (!ok) return reply(fail(std::move(payload)));
                                 reply(JsonText(std::move(payload)));
                             }});
}

// Ends the process through the event loop, so that its end runs the clean-up.
class LoopExit : public ProcessExit {
  public:
    explicit LoopExit(AppShell& shell) : shell_(shell) {}
    // The loop ends a moment later, so that what the pages sent just before this call (answers
    // on their way to a driving test, the page's last calls) is still written out.
    void exit_process(int code) override {
        std::thread([&shell = shell_, code] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            shell.exit(code);
        }).detach();
    }

  private:
    AppShell& shell_;
};

}  // namespace

int run(const std::vector<std::string>& args) {
    // Lives as long as the process: threads started at start-up hold on to it.
    static Context ctx;
    main_window_state(ctx);
    ctx.emplace<Exports>();
    ctx.emplace<WatcherState>();
    ctx.emplace<CaptureState>();
    ctx.emplace<UpdateState>();
    ctx.put(std::make_shared<UpdateConfig>(default_update_config()));
    ctx.put<BossKeyHost>(make_boss_key_host(ctx));
    ctx.put<LaunchHooks>(make_launch_hooks(ctx));
    static Dispatcher dispatcher(ctx);
    register_all_commands(dispatcher);

    ShellConfig config = base_shell_config(args);
    config.schemes["canvas-export"] = [](SchemeRequest request, SchemeResponder respond) {
        handle_canvas_export(ctx, std::move(request), std::move(respond));
    };
    config.on_command = [](CommandCall call, CommandReply reply) {
        invoke_entry(dispatcher, std::move(call), std::move(reply));
    };
    config.on_window_event = [](Window& window, const WindowEvent& event) {
        return on_window_event(ctx, window, event);
    };
    config.setup = [args, shell_icon = config.icon_png](AppShell& shell) -> Result<void> {
        install_shell_services(ctx, shell);
        install_platform_services(ctx);
        ctx.put<Clipboard>(gtk::make_gtk_clipboard());
        // The toolkit has opened the display: the key grabs' own connection joins its loop.
        ctx.put<Shortcuts>(make_x11_shortcuts(ctx));
        ctx.put<ToastWindow>(make_gtk_toast_window(shell));
        ctx.put<ProcessExit>(std::make_shared<LoopExit>(shell));
        // The tray's handlers are attached once, with the tray; a rebuilt icon keeps them.
        ctx.put<Tray>(
            std::shared_ptr<Tray>(make_status_notifier_tray(tray_config(ctx, shell_icon))));
        main_window_state(ctx).tray_menu_handler_installed = true;
        setup_app(ctx, args);
        return ok();
    };
    config.on_settled = [](AppShell&) { prepare_capture_overlay(ctx); };
    config.on_exit = [] {
        // A picture we copied stays pasteable after we quit when a clipboard manager takes it.
        if (auto* clipboard = ctx.find<Clipboard>()) clipboard->store();
        shutdown_ocr_engine();
    };
    // Threads started at start-up still run: the process ends without tearing down what they use.
    exit_now(run_shell(std::move(config)));
}

}  // namespace vistelo

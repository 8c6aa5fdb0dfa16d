// Commands of the application shell.
#include <cstdio>
#include <unistd.h>

#include "src/commands/commands.h"
#include "src/first_picture.h"
#include "src/main_window.h"
#include "src/ocr_plugin.h"
#include "src/process_exit.h"
#include "src/test_hooks.h"

namespace vistelo {

void exit_now(int code) {
    std::fflush(nullptr);
    _exit(code);
}

namespace {

Result<json> exit_app(const Args&, Context& ctx) {
    shutdown_ocr_engine();
    if (auto* exit = ctx.find<ProcessExit>()) {
        // The program's own exit ends the event loop once this call is over, so that what the
        // page already sent on its way (the driver's answers in tests) still leaves.
        exit->exit_process(0);
        return json(nullptr);
    }
    exit_now(0);
}

// The page painted its first frame.
Result<json> show_main_window(const Args&, Context& ctx) {
    if (!hold_page_report(ctx, [&ctx] { show_main_window_once(ctx); })) show_main_window_once(ctx);
    return json(nullptr);
}

// The viewer shows the launch picture, with where it lays out a fitted picture.
Result<json> viewer_picture_shown(const Args& args, Context& ctx) {
    std::optional<ViewerFrame> frame;
    if (const json* payload = args.payload(); payload && payload->is_object())
        if (auto it = payload->find("frame"); it != payload->end()) frame = parse_viewer_frame(*it);
    auto report = [&ctx, frame] { on_viewer_picture_shown(ctx, frame); };
    if (!hold_page_report(ctx, report)) report();
    return json(nullptr);
}

}  // namespace

void register_app_commands(Dispatcher& d) {
    d.add("exit_app", exit_app);
    d.add("show_main_window", show_main_window);
    d.add("viewer_picture_shown", viewer_picture_shown);
}

}  // namespace vistelo

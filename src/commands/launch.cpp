// Commands of the launch intent, the boss key and autostart.
#include "src/autostart.h"
#include "src/boss_key.h"
#include "src/commands/commands.h"
#include "src/launch_intent.h"

#include "base/logger.h"
#include "base/text.h"

namespace vistelo {

namespace {

// An empty slot is answered with null, so the page can ask without knowing whether there was an
// intent.
Result<json> take_cli_intent(const Args&, Context&) {
    auto intent = launch_intent_slot().take();
    if (!intent) return json(nullptr);
    return json(std::move(*intent));
}

// A missing main window is logged, and the reply is null just as on success.
Result<json> boss_key_hide(const Args&, Context& ctx) {
    if (!ctx.find<BossKeyHost>()) {
        log_error("bosskey", format_text("缩到托盘失败：{}", "主窗口不存在"));
        return json(nullptr);
    }
    // The host is looked up again whenever the callback runs. The context must therefore outlive
    // it, and a BossKeyHost must still be registered then.
    start_boss_key_hide([&ctx]() -> BossKeyHost& { return *ctx.find<BossKeyHost>(); });
    return json(nullptr);
}

// The reply is the state that set_autostart_entry returned, not an echo of the request.
Result<json> set_autostart(const Args& args, Context&) {
    bool enabled = TRY(args.get<bool>("enabled"));
    bool state = TRY(set_autostart_entry(enabled));
    return json(state);
}

}  // namespace

void register_launch_commands(Dispatcher& d) {
    d.add("take_cli_intent", take_cli_intent);
    d.add("boss_key_hide", boss_key_hide);
    d.add("set_autostart", set_autostart);
}

}  // namespace vistelo

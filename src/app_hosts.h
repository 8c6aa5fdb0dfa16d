// The services the watchdogs, the boss key and second launches need, built over the shell's
// windows, tray and main thread as the context holds them.
#pragma once

#include <memory>

namespace vistelo {

class Context;
class AppShell;
class WatchdogHost;
class BossKeyHost;
struct LaunchHooks;

// Registers the shell as the context's Windows, MainThread, EventSink and AppShell. The shell
// must outlive every use of the context.
void install_shell_services(Context& ctx, AppShell& shell);

std::shared_ptr<WatchdogHost> make_watchdog_host(Context& ctx);
std::shared_ptr<BossKeyHost> make_boss_key_host(Context& ctx);
std::shared_ptr<LaunchHooks> make_launch_hooks(Context& ctx);

}  // namespace vistelo

// The vistelo executable.
#include <cstdio>
#include <string>
#include <vector>

#include "base/startup_trace.h"
#include "src/app.h"
#include "src/entry.h"
#include "src/launch_intent.h"
#include "src/single_instance.h"
#include "src/system_hooks.h"
#include "src/test_hooks.h"
#include "src/updater.h"

int main(int argc, char** argv) {
    using namespace vistelo;
    startup_mark("main");
    install_system_hooks();
    std::vector<std::string> args(argv, argv + argc);
    if (wants_update_helper(args)) return apply_update_main(args);

    const RestartEnv& env = take_restart_env();
    take_test_hooks();
    if (env.restart_pid)
        if (auto pid = parse_restart_pid(*env.restart_pid))
            (void)wait_process_exit(static_cast<pid_t>(*pid), 8);

    // Before any window exists: a later launch hands its command line to the running one.
    if (enter_single_instance({args, current_working_folder()}, env.self_restarted) ==
        InstanceRole::Forwarded)
        return 0;

    return run(args);
}

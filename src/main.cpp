// The vistelo executable: the entry, which hands a later launch to the running program, paints the
// launch picture, and then loads the rest of the program (src/app_module.h).
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/startup_trace.h"
#include "src/app_module.h"
#include "src/early_paint.h"
#include "src/entry.h"
#include "src/launch_intent.h"
#include "src/single_instance.h"
#include "src/system_hooks.h"
#include "src/updater.h"

namespace {

// Pictures pass through the heap in blocks of tens of megabytes on many threads; glibc would keep
// each thread's freed blocks for reuse, and a viewer that has decoded a few large photos would
// hold hundreds of megabytes it no longer uses. Large blocks are mapped and given back at once.
void give_back_large_blocks() {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
}

int module_failed(const std::string& why) {
    std::fprintf(stderr, "error while building Vistelo: %s\n", why.c_str());
    return 101;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vistelo;
    startup_mark("main");
    give_back_large_blocks();
    install_system_hooks();
    std::vector<std::string> args(argv, argv + argc);
    if (wants_update_helper(args)) {
        auto module = load_app_module();
        return module ? module->apply_update(argc, argv) : module_failed(module.error());
    }

    const RestartEnv& env = take_restart_env();
    if (env.restart_pid)
        if (auto pid = parse_restart_pid(*env.restart_pid))
            (void)wait_process_exit(static_cast<pid_t>(*pid), 8);

    // Before any window exists: a later launch hands its command line to the running one.
    if (enter_single_instance({args, current_working_folder()}, env.self_restarted) ==
        InstanceRole::Forwarded)
        return 0;

    // The picture is on screen before the module's libraries load.
    EarlyPaint paint;
    paint.start(args);
    paint.show();
    auto module = load_app_module();
    return module ? module->run(argc, argv) : module_failed(module.error());
}

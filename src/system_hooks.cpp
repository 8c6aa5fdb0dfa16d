/*
 * Connects the platform layer to the image core and the logger through callbacks, so folders are
 * looked up when asked for rather than stored at installation.
 */
#include "src/system_hooks.h"

#include "base/logger.h"
#include "core/src/system_hooks.h"
#include "platform/known_folders.h"
#include "platform/process_runner.h"

namespace vistelo {

Locations current_locations() {
    Locations loc;
    if (auto exe = platform::exe_path(); exe && exe->has_parent_path())
        loc.exe_dir = exe->parent_path();
    loc.roaming_data = platform::config_home();
    // An empty configuration folder becomes the current one; local_data gets no such replacement.
    if (loc.roaming_data.empty()) loc.roaming_data = ".";
    loc.local_data = platform::data_home();
    return loc;
}

void install_system_hooks() {
    set_system_hooks({
        .cache_root = [] { return platform::cache_dir(); },
        .locations = [] { return current_locations(); },
        .run_process = platform::run_process_with_timeout,
        .find_program = platform::find_program_on_path,
    });
    set_log_dir_provider([] { return log_dir_for(current_locations()); });
}

}  // namespace vistelo

// The open keys: Shift+V and Shift+E open the image selected in the file manager.
//
// This is their least form: it keeps the on/off switch from the settings. Holding the two
// combinations, the watcher of the foreground window and the selection reader belong to the
// capture and global-keys work, which completes this component.
#pragma once

#include <string>
#include <vector>

#include "src/context.h"

namespace vistelo {

// Reads open_keys_enabled from the settings (true: on; false or unset: off), applies it and
// returns the key combinations that failed to register. Never fails.
std::vector<std::string> spawn_open_keys_thread(Context& app);

// Whether the open keys are switched on now.
bool open_keys_switched_on();

}  // namespace vistelo

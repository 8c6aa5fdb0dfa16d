// The system facts the application hands to the image core and the logger: its folders and the
// program runner, read from the platform.
#pragma once

#include "core/src/plugin_locations.h"

namespace vistelo {

// The running copy's folders, from the executable's path and the XDG folders.
Locations current_locations();

// Hands the cache root, the component locations, the program runner and the log folder to the
// image core and the logger. Called first thing by the process entry and by the tests' support.
void install_system_hooks();

}  // namespace vistelo

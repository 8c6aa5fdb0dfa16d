// Calling back on the program's main loop when a descriptor becomes readable.
#pragma once

#include <functional>

namespace vistelo::platform {

// Watches `fd` on the default GLib main context for as long as the process runs; `on_readable`
// runs on the main loop's thread each time data is waiting; a hang-up ends
// the watch.
void watch_readable_on_main_loop(int fd, std::function<void()> on_readable);

}  // namespace vistelo::platform

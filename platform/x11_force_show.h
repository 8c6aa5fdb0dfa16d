// Bringing a window back over an X11 connection of our own, so it works while the GTK main
// loop (and its connection) is stalled.
#pragma once

#include <cstdint>

namespace vistelo::platform {

// Maps and raises `window` (undoing an iconified or withdrawn state and an empty shape) without
// asking for the focus. False when there is no window or no display.
bool force_show_x11_window(std::uint64_t window);

}  // namespace vistelo::platform

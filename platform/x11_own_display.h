// The program's own connection to the X server for the platform helpers, apart from the
// toolkit's, so they work while the GTK main loop (and its connection) is busy or stalled.
#pragma once

#include <X11/Xlib.h>

#include <mutex>

namespace vistelo::platform {

// Holds the connection for one use. `display` is null when no X server can be reached.
struct OwnDisplay {
    std::unique_lock<std::mutex> lock;
    Display* display = nullptr;
};

// Opens the connection on first use. Errors on it never end the program: they are recorded for
// take_own_display_error, and errors on other connections go to the handler that was there.
OwnDisplay lock_own_display();

// The code of the first X error on our connection since the last call (0 for none), and clears
// it. Call with the connection held, after XSync.
int take_own_display_error();

}  // namespace vistelo::platform

// What a capture needs to know of the desktop besides its pixels: where the pointer is, which
// window is active and which top-level windows are shown where, as the window manager
// publishes them (EWMH).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/screen_grab.h"

namespace vistelo {

struct ScreenPoint {
    std::int32_t x = 0, y = 0;
};

// One managed top-level window.
struct DesktopWindow {
    std::uint64_t id = 0;  // the client window
    // The visible frame in physical pixels of the virtual screen: the client area with the
    // decoration the window manager draws around it; right and bottom exclusive.
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::string title;       // UTF-8
    std::string wm_class;    // the class part of WM_CLASS
    bool viewable = false;   // mapped and shown
    bool minimized = false;  // iconified or hidden by the window manager
    // A dock, panel, desktop, tool palette, menu, splash or notification rather than an
    // application window.
    bool auxiliary = false;
};

class Desktop {
  public:
    virtual ~Desktop() = default;
    virtual Result<ScreenPoint> pointer() = 0;
    virtual Result<std::vector<MonitorRect>> monitors() = 0;
    // The window the window manager calls active; 0 for none.
    virtual std::uint64_t active_window() = 0;
    // The managed windows, topmost first.
    virtual std::vector<DesktopWindow> windows() = 0;
};

namespace platform {

// Reads the X server over the program's own connection: the window list from
// _NET_CLIENT_LIST_STACKING (else _NET_CLIENT_LIST) with _NET_FRAME_EXTENTS, _NET_WM_STATE and
// _NET_WM_WINDOW_TYPE; the active window from _NET_ACTIVE_WINDOW.
std::shared_ptr<Desktop> make_x11_desktop();

}  // namespace platform

}  // namespace vistelo

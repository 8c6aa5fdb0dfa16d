// Copying pixels of the screen as it is displayed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"

namespace vistelo {

// Rows from the top, 4 bytes per pixel: red, green, blue, alpha 255.
struct ScreenPixels {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

class ScreenGrabber {
  public:
    virtual ~ScreenGrabber() = default;
    // The rectangle at (x, y) of width × height in physical pixels of the virtual screen; parts
    // outside the screen come out black.
    virtual Result<ScreenPixels> grab_screen_rect(std::int32_t x, std::int32_t y,
                                                  std::int32_t width, std::int32_t height) = 0;
};

// A monitor's rectangle on the virtual screen, in physical pixels.
struct MonitorRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const MonitorRect&) const = default;
};

namespace platform {

// The monitors the X server reports (RandR), in its order; the whole screen as one monitor when
// it reports none.
Result<std::vector<MonitorRect>> list_monitors();

// The monitor holding the point, else the first one; null for an empty list.
const MonitorRect* monitor_at(const std::vector<MonitorRect>& monitors, std::int32_t x,
                              std::int32_t y);

// Reads the X server's root window (XGetImage over the program's own connection).
std::shared_ptr<ScreenGrabber> make_x11_screen_grabber();

}  // namespace platform

}  // namespace vistelo

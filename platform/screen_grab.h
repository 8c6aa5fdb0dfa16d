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

namespace platform {

// Reads the X server's root window (XGetImage over the program's own connection).
std::shared_ptr<ScreenGrabber> make_x11_screen_grabber();

}  // namespace platform

}  // namespace vistelo

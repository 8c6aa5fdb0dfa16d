// A screen of one colour that records the rectangles read from it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_grab.h"

namespace vistelo::fakes {

class FakeScreen : public ScreenGrabber {
  public:
    struct Rect {
        std::int32_t x, y, width, height;
        friend bool operator==(const Rect&, const Rect&) = default;
    };
    Result<ScreenPixels> grab_screen_rect(std::int32_t x, std::int32_t y, std::int32_t width,
                                          std::int32_t height) override {
        grabs.push_back({x, y, width, height});
        if (error) return fail(*error);
        ScreenPixels out{width, height, {}};
        for (std::int32_t i = 0; i < width * height; ++i)
            out.rgba.insert(out.rgba.end(), colour.begin(), colour.end());
        return out;
    }

    std::array<std::uint8_t, 4> colour{0, 0, 0, 255};
    std::optional<std::string> error;  // set: every read fails with this text
    std::vector<Rect> grabs;
};

}  // namespace vistelo::fakes

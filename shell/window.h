// The application's view of one window of the desktop shell. The GTK implementation lives in
// shell/gtk/; tests use fakes from tests/fakes/.
#pragma once

#include <cstdint>
#include <string>

namespace vistelo {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    // Background of the window and of its web view.
    virtual void set_background_color(Rgba color) = 0;
};

// The windows of the program by label ("main", later "capture" and "toast").
class Windows {
public:
    virtual ~Windows() = default;
    virtual Window* find(const std::string& label) = 0;
};

}  // namespace vistelo

// The window that the program's entry builds and shows with the launch picture before the shell
// exists; the shell's window of the same label takes it over instead of building its own.
// Main thread unless said otherwise.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/app_shell.h"
#include "shell/window.h"

namespace vistelo {

// A decoded picture, turned upright by its orientation tag.
struct EarlyPicture;

// Main thread, before decode_early_picture first runs on another thread. The decode registers
// the picture types as it goes; done on that thread while the toolkit starts on this one, which
// needs the same types, the two can wait on each other for good.
void prepare_early_decoding();

// Any thread. With `long_edge`, a JPEG is decoded at the smallest of its cheap reduced sizes
// (1/2, 1/4, 1/8) whose longer side is still at least that long.
Result<std::shared_ptr<EarlyPicture>> decode_early_picture(const std::string& path, int long_edge);

// The picture's own upright size, whatever size it was decoded at.
Size early_picture_size(const EarlyPicture& picture);

// Opens the display for the toolkit, once; false without one.
bool open_display();
// In physical pixels.
std::vector<Monitor> early_monitors();
std::optional<Monitor> early_primary_monitor();

class EarlyWindow {
  public:
    // Built and realised, not shown. Size and position in physical pixels; without a position
    // the window is centred on the primary monitor's work area.
    EarlyWindow(const WindowRecord& record, std::optional<Size> size,
                std::optional<Position> position, bool maximize);
    ~EarlyWindow();  // destroys a window not handed over
    EarlyWindow(const EarlyWindow&) = delete;
    EarlyWindow& operator=(const EarlyWindow&) = delete;

    // Shows the window with `picture` painted as `spec` says, returns once it has been painted
    // (or after a second), and hands the window to the shell.
    void show_and_hand_over(std::shared_ptr<EarlyPicture> picture, const FirstPicture& spec);

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace vistelo

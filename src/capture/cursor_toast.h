// Short messages at the mouse pointer, in the toast window, for feedback that must be seen
// while the program's own window is hidden or behind others.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_windows.h"
#include "shell/window.h"

namespace vistelo {

class Context;

// Where the toast goes for an anchor on a monitor of `scale`: 460 × 46 logical pixels, 18 to
// the right and 22 below the anchor, kept on the anchor's monitor (against its left and top
// edges when the monitor is smaller than the toast).
struct ToastPlacement {
    Position at;
    Size size;
};
ToastPlacement toast_placement(ScreenPoint anchor, double scale,
                               const std::vector<MonitorRect>& monitors);

// Shows the message in the toast window (kind "info") on a thread of its own and returns at
// once; at the pointer unless an anchor is given. It goes 2 s after the last toast. When the
// window cannot be shown, the main page shows the message instead.
void show_toast_async(Context& ctx, const std::string& message,
                      std::optional<ScreenPoint> anchor = std::nullopt);

// The body of that thread.
void show_toast_window(Context& ctx, const std::string& message, const std::string& kind,
                       std::optional<ScreenPoint> anchor);

}  // namespace vistelo

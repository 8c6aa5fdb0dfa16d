// Rendering the launch file's display image while the page is still loading.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/src/format_converter/display.h"
#include "shell/window.h"

namespace vistelo {

// The bound the viewer's first request uses: the long edge of the largest monitor in physical
// pixels, at least 2048. The page computes the same, so the two requests meet in the cache.
inline std::uint32_t viewer_display_bound(std::uint32_t largest_monitor_long_edge) {
    return std::max<std::uint32_t>(largest_monitor_long_edge, 2048);
}

// The long edge of the largest of these monitors (0 for none).
inline std::uint32_t largest_long_edge(const std::vector<Monitor>& monitors) {
    std::uint32_t edge = 0;
    for (const Monitor& m : monitors) edge = std::max({edge, m.size.width, m.size.height});
    return edge;
}

// The pictures the viewer's first requests ask for: at most `long_edge` long, and when the box
// (screen pixels) is known, no larger than fitting each picture into it, as the page asks.
struct LaunchBound {
    std::uint32_t long_edge = 2048;
    std::uint32_t box_width = 0, box_height = 0;
    std::uint32_t for_file(const std::string& path) const;
};

// The box the viewer of a window of `inner` screen pixels fits pictures into: the window less
// the viewer's frame (logical pixels) at `scale`. Zero sides when nothing is left.
LaunchBound launch_bound(std::uint32_t long_edge, Size inner, double scale, double frame_top,
                         double frame_right, double frame_bottom, double frame_left);

// Runs the display conversion of `path` for its bound while holding the pre-render slot, so
// that a display request for the same file and bound waits for it. One at a time. `ready`, when
// given, receives the display picture once the slot is free again; the file's neighbours in its
// folder are converted after it the same way.
void prefetch_launch_image(const std::string& path, const LaunchBound& bound,
                           const std::function<void(const DisplayResult&)>& ready = {});

// Starts prefetch_launch_image on a thread of its own.
void spawn_launch_prerender(const std::string& path, LaunchBound bound,
                            std::function<void(const DisplayResult&)> ready = {});

}  // namespace vistelo

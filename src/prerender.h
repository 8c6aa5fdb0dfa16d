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

// Runs the display conversion of `path` for `long_edge` while holding the pre-render slot, so
// that a display request for the same file and bound waits for it. One at a time. `ready`, when
// given, receives the display picture once the slot is free again; the file's neighbours in its
// folder are converted after it the same way.
void prefetch_launch_image(const std::string& path, std::uint32_t long_edge,
                           const std::function<void(const DisplayResult&)>& ready = {});

// Starts prefetch_launch_image on a thread of its own.
void spawn_launch_prerender(const std::string& path, std::uint32_t long_edge,
                            std::function<void(const DisplayResult&)> ready = {});

}  // namespace vistelo

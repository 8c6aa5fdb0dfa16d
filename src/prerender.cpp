#include "src/prerender.h"

#include <algorithm>
#include <thread>

#include "base/startup_trace.h"
#include "core/src/format_converter/display.h"
#include "src/launch_intent.h"
#include "src/paths.h"

namespace vistelo {

std::uint32_t viewer_display_bound(std::uint32_t largest_monitor_long_edge) {
    return std::max<std::uint32_t>(largest_monitor_long_edge, 2048);
}

void prefetch_launch_image(const std::string& path, std::uint32_t long_edge) {
    const std::string normalized = normalize_path_arg(path);
    auto& slot = prerender_slot();
    if (!slot.begin(normalized, long_edge)) return;
    startup_mark("launch image: pre-render starts");
    try {
        (void)prepare_display(normalized, long_edge, false, true, true);
    } catch (...) {
    }
    slot.end();
    startup_mark("launch image: pre-render done");
}

void spawn_launch_prerender(const std::string& path, std::uint32_t long_edge) {
    try {
        std::thread(prefetch_launch_image, path, long_edge).detach();
    } catch (...) {
    }
}

}  // namespace vistelo

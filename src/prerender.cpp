#include "src/prerender.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "base/startup_trace.h"
#include "core/src/format_converter/display.h"
#include "src/launch_intent.h"
#include "src/paths.h"

namespace vistelo {

void prefetch_launch_image(const std::string& path, std::uint32_t long_edge,
                           const std::function<void(const DisplayResult&)>& ready) {
    const std::string normalized = normalize_path_arg(path);
    auto& slot = prerender_slot();
    if (!slot.begin(normalized, long_edge)) return;
    startup_mark("launch image: pre-render starts");
    std::optional<DisplayResult> shown;
    try {
        if (auto display = prepare_display(normalized, long_edge, false, true, true))
            shown = *display;
    } catch (...) {
    }
    slot.end();
    startup_mark("launch image: pre-render done");
    if (shown && ready) ready(*shown);
}

void spawn_launch_prerender(const std::string& path, std::uint32_t long_edge,
                            std::function<void(const DisplayResult&)> ready) {
    try {
        std::thread([path, long_edge, ready = std::move(ready)] {
            prefetch_launch_image(path, long_edge, ready);
        }).detach();
    } catch (...) {
    }
}

}  // namespace vistelo

#include "src/prerender.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>

#include "base/startup_trace.h"
#include "core/src/file_scanner.h"
#include "core/src/format_converter/display.h"
#include "src/launch_intent.h"
#include "src/paths.h"

namespace vistelo {

namespace {

// The display picture of `path` for `long_edge`, made while holding the pre-render slot so that
// a display request for the same file and bound waits for it. Nothing when the slot is taken.
std::optional<DisplayResult> render_in_slot(const std::string& path, std::uint32_t long_edge,
                                            bool& claimed) {
    auto& slot = prerender_slot();
    claimed = slot.begin(path, long_edge);
    if (!claimed) return std::nullopt;
    std::optional<DisplayResult> shown;
    try {
        if (auto display = prepare_display(path, long_edge, false, true, true)) shown = *display;
    } catch (...) {
    }
    slot.end();
    return shown;
}

// The launch file's neighbours in its folder's listing (the next first), which the viewer shows
// on the first press of a paging key. RAW files are left to the page: it may fold them into
// pairs, and their decoder is a program of its own.
std::vector<std::string> launch_neighbours(const std::string& path) {
    auto around = list_images_around(path);
    if (!around || around->entries.size() < 2) return {};
    const auto& entries = around->entries;
    const std::size_t n = entries.size(), at = std::min(around->index, n - 1);
    std::vector<std::string> out;
    for (std::size_t i : {(at + 1) % n, (at + n - 1) % n}) {
        const std::string& p = entries[i].path;
        if (is_raw_extension(lower_extension(p))) continue;
        if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    }
    return out;
}

}  // namespace

std::uint32_t LaunchBound::for_file(const std::string& path) const {
    if (box_width == 0 || box_height == 0) return long_edge;
    return display_bound_for_box(path, long_edge, box_width, box_height);
}

LaunchBound launch_bound(std::uint32_t long_edge, Size inner, double scale, double frame_top,
                         double frame_right, double frame_bottom, double frame_left) {
    LaunchBound bound{long_edge};
    if (!(scale > 0)) return bound;
    const double w = inner.width - (frame_left + frame_right) * scale;
    const double h = inner.height - (frame_top + frame_bottom) * scale;
    if (w >= 1 && h >= 1) {
        bound.box_width = static_cast<std::uint32_t>(std::ceil(w));
        bound.box_height = static_cast<std::uint32_t>(std::ceil(h));
    }
    return bound;
}

void prefetch_launch_image(const std::string& path, const LaunchBound& bound,
                           const std::function<void(const DisplayResult&)>& ready) {
    const std::string normalized = normalize_path_arg(path);
    startup_mark("launch image: pre-render starts");
    bool claimed = false;
    auto shown = render_in_slot(normalized, bound.for_file(normalized), claimed);
    if (!claimed) return;
    startup_mark("launch image: pre-render done");
    if (shown && ready) ready(*shown);
    // The page asks for these only once it shows the launch picture, and the first press of a
    // paging key usually comes soon after: made now, they are cache hits by then.
    for (const std::string& next : launch_neighbours(normalized)) {
        (void)render_in_slot(next, bound.for_file(next), claimed);
        if (!claimed) return;
    }
    startup_mark("launch image: neighbours pre-rendered");
}

void spawn_launch_prerender(const std::string& path, LaunchBound bound,
                            std::function<void(const DisplayResult&)> ready) {
    try {
        std::thread([path, bound, ready = std::move(ready)] {
            prefetch_launch_image(path, bound, ready);
        }).detach();
    } catch (...) {
    }
}

}  // namespace vistelo

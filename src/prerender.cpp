#include "src/prerender.h"

#include <algorithm>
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

void prefetch_launch_image(const std::string& path, std::uint32_t long_edge,
                           const std::function<void(const DisplayResult&)>& ready) {
    const std::string normalized = normalize_path_arg(path);
    startup_mark("launch image: pre-render starts");
    bool claimed = false;
    auto shown = render_in_slot(normalized, long_edge, claimed);
    if (!claimed) return;
    startup_mark("launch image: pre-render done");
    if (shown && ready) ready(*shown);
    // The page asks for these only once it shows the launch picture, and the first press of a
    // paging key usually comes soon after: made now, they are cache hits by then.
    for (const std::string& next : launch_neighbours(normalized)) {
        (void)render_in_slot(next, long_edge, claimed);
        if (!claimed) return;
    }
    startup_mark("launch image: neighbours pre-rendered");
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

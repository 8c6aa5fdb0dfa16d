/*
 * Works out the main window's start size, position and maximised state from the kept settings and
 * the monitors, without touching a window. A usable kept placement is matched to a monitor by its
 * centre and then shrunk and shifted to fit. A maximised result ends with that monitor's work area
 * instead. With no usable placement and no maximising, size and position stay empty.
 */
#include "src/window_placement.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "src/settings/store.h"

namespace vistelo {

namespace {

std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t clamp_u32(double v) {
    // Written as a negation so that NaN also gives 0. Values from 0 up to the limit lose their
    // fraction.
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

// Right and bottom edges are exclusive, so neighbouring monitors never share a pixel: at x = 0 and
// width 1920, 1919 is inside and 1920 is not. The 64-bit sums cannot overflow.
bool contains(const Monitor& m, std::int64_t x, std::int64_t y) {
    return m.position.x <= x && x < m.position.x + std::int64_t(m.size.width) &&
           m.position.y <= y && y < m.position.y + std::int64_t(m.size.height);
}

std::int32_t clamp_onto(std::int32_t v, std::int32_t start, std::uint32_t extent,
                        std::uint32_t size) {
    std::int64_t hi = std::int64_t(start) + std::int64_t(extent) - std::int64_t(size);
    // When the window is larger than the monitor, hi falls below start, and std::clamp needs
    // ordered bounds; the max then pins the window to start. With start 0, extent 1920 and size
    // 1200, hi is 720 and a v of 1500 becomes 720.
    return clamp_i32(std::clamp<std::int64_t>(v, start, std::max<std::int64_t>(hi, start)));
}

}  // namespace

WindowPlacement restored_placement(const AppSettings& s, const std::vector<Monitor>& monitors,
                                   const std::optional<Monitor>& primary) {
    WindowPlacement placed;
    placed.maximize = is_on(s.window_maximized);
    // The monitor the window ends up on; without a kept placement it is centred on the primary.
    std::optional<Monitor> monitor;
    // All four values must be present and the size at least 400 by 300; otherwise the kept
    // position is ignored as well.
    if (s.window_x && s.window_y && s.window_width && s.window_height && *s.window_width >= 400 &&
        *s.window_height >= 300) {
        const std::int64_t cx =
            std::int64_t(clamp_i32(std::int64_t(*s.window_x) + std::int64_t(*s.window_width / 2)));
        const std::int64_t cy =
            std::int64_t(clamp_i32(std::int64_t(*s.window_y) + std::int64_t(*s.window_height / 2)));
        // The centre decides, not the corner, so a window whose corner lies slightly past an edge
        // stays on its monitor.
        for (const auto& m : monitors)
            if (contains(m, cx, cy)) {
                monitor = m;
                break;
            }
        // Covers a centre on no listed monitor, for example after a screen was unplugged.
        if (!monitor) monitor = primary;
        if (monitor) {
            const std::uint32_t w = clamp_u32(*s.window_width), h = clamp_u32(*s.window_height);
            // Both sides must cover the monitor. On 1920 by 1080, a window of 1920 by 600 stays a
            // normal window, placed at the monitor's left edge.
            if (w >= monitor->size.width && h >= monitor->size.height) {
                placed.position = monitor->position;
                placed.maximize = true;
            } else {
                Size size{std::min(w, monitor->size.width), std::min(h, monitor->size.height)};
                placed.size = size;
                placed.position = Position{
                    clamp_onto(*s.window_x, monitor->position.x, monitor->size.width, size.width),
                    clamp_onto(*s.window_y, monitor->position.y, monitor->size.height,
                               size.height)};
            }
        }
    }
    if (!placed.maximize) return placed;
    if (!monitor) monitor = primary;
    if (monitor) {
        // Replaces the full-monitor or kept bounds set above with the work area.
        placed.size = monitor->work_size;
        placed.position = monitor->work_position;
    }
    return placed;
}

}  // namespace vistelo

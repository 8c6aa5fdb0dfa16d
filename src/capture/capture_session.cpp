/*
 * Hands out and tears down the one capture waiting in the overlay, and finds which recorded window
 * lies under a frame point. The pending capture sits in CaptureState under its mutex; readers get
 * a copy, so they can work on it without holding the lock. Closing takes it out of that state
 * first, then deletes its frozen frame and deals with the windows.
 */
#include "src/capture/capture_session.h"

#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "shell/app_shell.h"
#include "src/capture.h"
#include "src/context.h"

namespace vistelo {

namespace {

// A frame coordinate as a screen offset: held to the signed 32-bit range and truncated toward
// zero; a value that is not a number counts as 0.
std::int64_t frame_offset(double v) {
    // std::clamp lets NaN through, and converting NaN to an integer is undefined, so it is caught
    // first.
    if (std::isnan(v)) return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(std::trunc(std::clamp(v, lo, hi)));
}

}  // namespace

std::optional<PendingCapture> pending_capture(Context& ctx) {
    auto* state = ctx.find<CaptureState>();
    if (!state) return std::nullopt;
    std::lock_guard lock(state->mutex);
    return state->pending;
}

std::optional<CaptureWindow> capture_window_at(const PendingCapture& pending, double x, double y) {
    // With the monitor at x = 1920, a frame x of 10.7 becomes screen x 1930.
    const std::int64_t px = pending.monitor.x + frame_offset(x);
    const std::int64_t py = pending.monitor.y + frame_offset(y);
    for (const CaptureWindow& w : pending.windows) {
        if (std::int64_t(w.right) - w.left < 48 || std::int64_t(w.bottom) - w.top < 32) continue;
        if (px >= w.left && px < w.right && py >= w.top && py < w.bottom) return w;
    }
    return std::nullopt;
}

void close_capture_overlay(Context& ctx, bool focus) {
    std::optional<PendingCapture> pending;
    if (auto* state = ctx.find<CaptureState>()) {
        state->pending_since = 0;
        state->overlay_built = true;
        std::lock_guard lock(state->mutex);
        // Taking the value out under the lock means only one of two concurrent calls deletes the
        // frame and acts on hid_main.
        pending = std::exchange(state->pending, std::nullopt);
    }
    if (pending) {
        std::error_code ec;
        std::filesystem::remove(pending->frozen_path, ec);
    }
    if (focus) show_main_after_capture(ctx, true);
    if (auto* overlay = ctx.find<CaptureOverlay>()) overlay->close();
    if (!focus && pending && pending->hid_main) show_main_after_capture(ctx, false);
}

}  // namespace vistelo

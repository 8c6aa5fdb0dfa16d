/*
 * Places a short message near an anchor point, shows it in the toast window and hides it again
 * after a delay. The anchor is the given point or else the pointer; its monitor supplies the scale
 * and the bounds that keep the toast on screen. One mutex covers placing, showing and numbering a
 * toast, and the number in CaptureState tells a waiting hide thread whether its toast is still the
 * latest. When placing or showing fails, the message goes to the main page instead.
 */
#include "src/capture/cursor_toast.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "base/logger.h"
#include "base/text.h"
#include "shell/app_shell.h"
#include "shell/toast_window.h"
#include "src/capture.h"
#include "src/capture/capture_flow.h"
#include "src/context.h"

namespace vistelo {

namespace {

constexpr auto kToastShown = std::chrono::seconds(2);

// Serialises placing and showing, so two toasts never place the window at once.
std::mutex g_toast_mutex;

// Clamping comes before the cast because converting an out-of-range double to an integer is
// undefined. NaN would survive the clamp, so it becomes 0 first.
std::int32_t to_i32(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(v, double(std::numeric_limits<std::int32_t>::min()),
                                                double(std::numeric_limits<std::int32_t>::max())));
}

// Right and bottom edges are exclusive: with monitors spanning 0 to 1920 and 1920 to 3840, x =
// 1920 belongs to the second. The sums are 64-bit so that origin plus size cannot overflow. Null
// when the point lies on no monitor.
const MonitorRect* monitor_holding(const std::vector<MonitorRect>& monitors, ScreenPoint p) {
    for (const MonitorRect& m : monitors)
        if (p.x >= m.x && p.y >= m.y && std::int64_t(p.x) < std::int64_t(m.x) + m.width &&
            std::int64_t(p.y) < std::int64_t(m.y) + m.height)
            return &m;
    return nullptr;
}

// The scale of the monitor holding the point, as the toolkit reports it; 1 when unknown.
double scale_at(Context& ctx, ScreenPoint p) {
    auto* windows = ctx.find<Windows>();
    Window* main = windows ? windows->find("main") : nullptr;
    if (!main) return 1;
    for (const Monitor& m : main->available_monitors())
        if (p.x >= m.position.x && p.y >= m.position.y &&
            std::int64_t(p.x) < std::int64_t(m.position.x) + m.size.width &&
            std::int64_t(p.y) < std::int64_t(m.position.y) + m.size.height)
            return m.scale_factor > 0 ? m.scale_factor : 1;
    return 1;
}

// Each shown toast has its own waiting thread. If toast 5 appears at 0 s and toast 6 at 1 s, the
// thread of 5 wakes at 2 s, sees number 6 and leaves; the thread of 6 hides the window at 3 s.
void hide_toast_later(Context& ctx, std::uint64_t seq) {
    std::this_thread::sleep_for(kToastShown);
    auto* state = ctx.find<CaptureState>();
    if (!state) return;
    {
        std::lock_guard lock(state->mutex);
        if (state->toast_seq != seq) return;  // a newer toast keeps its own 2 seconds
    }
    if (auto* toast = ctx.find<ToastWindow>()) toast->hide();
}

Result<void> place_and_show(Context& ctx, const std::string& message, const std::string& kind,
                            std::optional<ScreenPoint> anchor) {
    auto* desktop = ctx.find<Desktop>();
    if (!anchor) {
        if (!desktop) return fail("读取鼠标位置失败: 没有桌面");
        anchor = TRY(desktop->pointer());
    }
    auto* toast = ctx.find<ToastWindow>();
    if (!toast) return fail("创建提示窗口失败: 没有桌面外壳");
    // Without a desktop, or when listing fails, this stays empty and toast_placement leaves the
    // position unclamped.
    std::vector<MonitorRect> monitors;
    if (desktop)
        if (auto listed = desktop->monitors()) monitors = std::move(*listed);
    const double scale = scale_at(ctx, *anchor);
    const ToastPlacement placed = toast_placement(*anchor, scale, monitors);
    TRY_VOID(toast->show(message, kind, placed.at, placed.size, scale));
    return ok();
}

}  // namespace

// For anchor (1800, 1000) at scale 1.5 on a 1920 × 1080 monitor at the origin, the toast is 690 ×
// 69 and wants to sit at (1827, 1033). The largest corner that fits is (1230, 1011), so it goes
// there.
ToastPlacement toast_placement(ScreenPoint anchor, double scale,
                               const std::vector<MonitorRect>& monitors) {
    ToastPlacement out;
    out.size.width = static_cast<std::uint32_t>(std::max(1, to_i32(std::round(460 * scale))));
    out.size.height = static_cast<std::uint32_t>(std::max(1, to_i32(std::round(46 * scale))));
    const std::int64_t x = std::int64_t(anchor.x) + to_i32(std::trunc(18 * scale));
    const std::int64_t y = std::int64_t(anchor.y) + to_i32(std::trunc(22 * scale));
    const MonitorRect* m = monitor_holding(monitors, anchor);
    if (!m) {
        out.at = {to_i32(double(x)), to_i32(double(y))};
        return out;
    }
    // A monitor smaller than the toast keeps its left and top edges.
    const std::int64_t max_x =
        std::max<std::int64_t>(m->x, std::int64_t(m->x) + m->width - std::int64_t(out.size.width));
    const std::int64_t max_y = std::max<std::int64_t>(
        m->y, std::int64_t(m->y) + m->height - std::int64_t(out.size.height));
    out.at = {static_cast<std::int32_t>(std::clamp<std::int64_t>(x, m->x, max_x)),
              static_cast<std::int32_t>(std::clamp<std::int64_t>(y, m->y, max_y))};
    return out;
}

void show_toast_window(Context& ctx, const std::string& message, const std::string& kind,
                       std::optional<ScreenPoint> anchor) {
    // Held to the end of the function, with the state mutex taken inside it; keep that order
    // wherever both are needed.
    std::lock_guard toast_lock(g_toast_mutex);
    auto shown = place_and_show(ctx, message, kind, anchor);
    if (!shown) {
        log_error("capture", format_text("提示浮窗失败: {}", shown.error()));
        show_capture_toast(ctx, message, kind);
        return;
    }
    log_info("capture", format_text("提示浮窗：{}", message));
    std::uint64_t seq = 0;
    if (auto* state = ctx.find<CaptureState>()) {
        std::lock_guard lock(state->mutex);
        seq = ++state->toast_seq;
    }
    // The thread holds ctx by reference, so ctx must outlive the wait.
    std::thread([&ctx, seq] { hide_toast_later(ctx, seq); }).detach();
}

void show_toast_async(Context& ctx, const std::string& message, std::optional<ScreenPoint> anchor) {
    // Without a toast window there is nothing to wait for: the page shows it at once.
    if (!ctx.has<ToastWindow>()) return show_toast_window(ctx, message, "info", anchor);
    // Message and anchor are copied because the caller's may be gone before the thread reads them.
    std::thread([&ctx, message, anchor] {
        show_toast_window(ctx, message, "info", anchor);
    }).detach();
}

}  // namespace vistelo

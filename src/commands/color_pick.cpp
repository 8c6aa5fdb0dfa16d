// The viewer's colour pick: the colour of the screen pixel under a click, as displayed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/screen_grab.h"
#include "shell/window.h"
#include "src/commands/commands.h"

namespace vistelo {

namespace {

// CSS pixels to physical pixels: rounded half away from zero and held to the signed 32-bit range;
// a value that is not a number counts as 0.
std::int64_t css_to_physical(double css, double scale) {
    const double v = std::round(css * scale);
    if (std::isnan(v)) return 0;
    return static_cast<std::int64_t>(std::clamp(v, double(std::numeric_limits<std::int32_t>::min()),
                                                double(std::numeric_limits<std::int32_t>::max())));
}

std::int32_t to_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

Result<json> pick_pixel_at(const Args& args, Context& ctx) {
    auto x = TRY(args.get<double>("x"));
    auto y = TRY(args.get<double>("y"));
    auto* windows = ctx.find<Windows>();
    Window* main = windows ? windows->find("main") : nullptr;
    if (!main) return fail("找不到主窗");
    const Position inner = TRY(main->inner_position());
    const double scale = main->scale_factor();
    auto* grabber = ctx.find<ScreenGrabber>();
    if (!grabber) return fail("无法读取屏幕");
    const auto px =
        TRY(grabber->grab_screen_rect(to_i32(inner.x + css_to_physical(x, scale)),
                                      to_i32(inner.y + css_to_physical(y, scale)), 1, 1));
    if (px.rgba.size() < 3) return fail("无法读取屏幕");
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", px.rgba[0], px.rgba[1], px.rgba[2]);
    return json(text);
}

}  // namespace

void register_color_pick_commands(Dispatcher& d) { d.add("pick_pixel_at", pick_pixel_at); }

}  // namespace vistelo

// Commands of the application shell.
#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "src/commands/commands.h"
#include "src/first_picture.h"
#include "src/main_window.h"
#include "src/ocr_plugin.h"
#include "src/process_exit.h"
#include "src/test_hooks.h"
#include "src/window_bgcolor.h"

namespace vistelo {

void exit_now(int code) {
    std::fflush(nullptr);
    _exit(code);
}

namespace {

Result<json> exit_app(const Args&, Context& ctx) {
    shutdown_ocr_engine();
    if (auto* exit = ctx.find<ProcessExit>()) {
        // The program's own exit ends the event loop once this call is over, so that what the
        // page already sent on its way (the driver's answers in tests) still leaves.
        exit->exit_process(0);
        return json(nullptr);
    }
    exit_now(0);
}

// The page painted its first frame.
Result<json> show_main_window(const Args&, Context& ctx) {
    if (!hold_page_report(ctx, [&ctx] { show_main_window_once(ctx); })) show_main_window_once(ctx);
    return json(nullptr);
}

// The viewer shows the launch picture, with where it lays out a fitted picture.
Result<json> viewer_picture_shown(const Args& args, Context& ctx) {
    std::optional<ViewerFrame> frame;
    if (const json* payload = args.payload(); payload && payload->is_object())
        if (auto it = payload->find("frame"); it != payload->end()) frame = parse_viewer_frame(*it);
    auto report = [&ctx, frame] { on_viewer_picture_shown(ctx, frame); };
    if (!hold_page_report(ctx, report)) report();
    return json(nullptr);
}

// A rectangle {x, y, width, height} of finite numbers and a size that is not negative.
std::optional<std::array<double, 4>> parse_area(const json& r) {
    std::array<double, 4> area{};
    const char* keys[] = {"x", "y", "width", "height"};
    for (std::size_t i = 0; i < area.size(); ++i) {
        const json v = r.is_object() ? r.value(keys[i], json()) : json();
        if (!v.is_number() || !std::isfinite(v.get<double>()) || (i >= 2 && v.get<double>() < 0))
            return std::nullopt;
        area[i] = v.get<double>();
    }
    return area;
}

// The page's buttons over the picture, which the window's picture leaves uncovered: at most a
// few rectangles.
Result<std::vector<std::array<double, 4>>> uncovered_areas(const Args& args) {
    constexpr std::size_t kMost = 8;
    std::vector<std::array<double, 4>> areas;
    const json list = args.payload()->value("uncovered", json::array());
    if (!list.is_array() || list.size() > kMost)
        return args.invalid("uncovered", "expected a list of at most 8 rectangles");
    for (const json& r : list) {
        auto area = parse_area(r);
        if (!area) return args.invalid("uncovered", "expected {x, y, width, height} numbers");
        areas.push_back(*area);
    }
    return areas;
}

// The page's next step, painted by the window itself the moment its key goes down: armed with
// the neighbour's display picture and where the viewer lays it out, disarmed when the page
// leaves the plain fitted view, and `painted` once the page shows a step the window painted.
Result<json> viewer_paging(const Args& args, Context& ctx) {
    const auto serial = TRY(args.get<std::uint64_t>("serial"));
    const auto painted = TRY(args.opt<std::uint64_t>("painted"));
    Window* main = main_window(ctx);
    if (!main) return fail("主窗口不存在");
    if (painted) {
        auto report = [&ctx, serial, painted] {
            if (Window* window = main_window(ctx)) (void)window->update_paging(serial, {}, painted);
        };
        if (!hold_paging_report(ctx, report)) report();
        return json(nullptr);
    }
    std::optional<PagingPicture> picture;
    if (auto key = TRY(args.opt<std::string>("key"))) {
        PagingPicture ahead{*key, {}};
        ahead.picture.path = TRY(args.get<std::string>("path"));
        ahead.picture.fit_width = TRY(args.get<std::uint32_t>("width"));
        ahead.picture.fit_height = TRY(args.get<std::uint32_t>("height"));
        const json* payload = args.payload();
        const auto frame = parse_viewer_frame(payload->value("frame", json()));
        if (!frame) return args.invalid("frame", "expected {top, right, bottom, left}");
        ahead.picture.top = frame->top;
        ahead.picture.right = frame->right;
        ahead.picture.bottom = frame->bottom;
        ahead.picture.left = frame->left;
        auto background = apply_window_bgcolor(TRY(args.get<std::string>("background")));
        if (!background) return args.invalid("background", background.error());
        ahead.picture.background = *background;
        ahead.picture.uncovered = TRY(uncovered_areas(args));
        ahead.picture.replaces = parse_area(payload->value("replaces", json()));
        if (!ahead.picture.replaces)
            return args.invalid("replaces", "expected {x, y, width, height} numbers");
        picture = std::move(ahead);
    }
    if (auto updated = main->update_paging(serial, std::move(picture), std::nullopt); !updated)
        return fail(updated.error());
    return json(nullptr);
}

}  // namespace

void register_app_commands(Dispatcher& d) {
    d.add("exit_app", exit_app);
    d.add("show_main_window", show_main_window);
    d.add("viewer_picture_shown", viewer_picture_shown);
    d.add("viewer_paging", viewer_paging);
}

}  // namespace vistelo

// The display and viewable-path commands: what the page loads for an image.
#include <chrono>

#include "base/logger.h"
#include "base/text.h"
#include "core/src/format_converter/display.h"
#include "src/commands/commands.h"
#include "src/launch_intent.h"
#include "src/paths.h"

namespace vistelo {

namespace {

constexpr std::uint32_t kDefaultBound = 6000;
constexpr auto kPrerenderWait = std::chrono::seconds(12);

// `bound`: the long edge the picture was made for, which a page that grows its view can outgrow;
// `fitted`: made for the box the page fits it into, smaller than the bound asked for.
json display_reply(const DisplayResult& r, std::uint32_t bound, bool fitted) {
    return json{{"path", r.path},   {"srcWidth", r.w}, {"srcHeight", r.h}, {"isPreview", r.prev},
                {"quick", r.quick}, {"bound", bound},  {"fitted", fitted}};
}

Result<json> get_display_image(const Args& args, Context&) {
    auto path = TRY(args.get<std::string>("path"));
    auto max_long = TRY(args.opt<std::uint32_t>("maxLong"));
    auto light = TRY(args.opt<bool>("light"));
    auto fit_width = TRY(args.opt<std::uint32_t>("fitWidth"));
    auto fit_height = TRY(args.opt<std::uint32_t>("fitHeight"));
    const std::uint32_t unfitted =
        max_long ? std::max(*max_long, kSmallestDisplayBound) : kDefaultBound;
    std::uint32_t bound = unfitted;
    // A viewer showing the picture fitted wants it no larger than its box: smaller to decode,
    // hold and paint (zooming in past the fit asks for the original).
    if (fit_width && fit_height && *fit_width > 0 && *fit_height > 0)
        bound = prerender_slot().matching_bound(
            path, display_bound_for_box(path, bound, *fit_width, *fit_height));
    // The launch file may still be rendering for this bound: its result is a cache hit.
    prerender_slot().wait_released(path, bound, std::chrono::steady_clock::now() + kPrerenderWait);
    auto result = prepare_display(path, bound, !light.value_or(false), true, true);
    if (!result) {
        // The page recognises this text by its start and tells the user the file is gone.
        if (auto missing = missing_file_text(path)) result = fail(std::move(*missing));
        if (logging_on()) log_error("display", format_text("{}: {}", path, result.error()));
        return std::move(result).take_error();
    }
    return display_reply(*result, bound, bound < unfitted);
}

Result<json> get_viewable_path(const Args& args, Context&) {
    auto path = TRY(args.get<std::string>("path"));
    auto result = convert_to_view_png(path);
    if (!result) {
        if (auto missing = missing_file_text(path)) result = fail(std::move(*missing));
        if (logging_on()) log_error("viewable", format_text("{}: {}", path, result.error()));
        return std::move(result).take_error();
    }
    return json(*result);
}

}  // namespace

void register_display_commands(Dispatcher& d) {
    d.add("get_display_image_cmd", get_display_image);
    d.add("get_viewable_path_cmd", get_viewable_path);
}

}  // namespace vistelo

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
constexpr std::uint32_t kSmallestBound = 512;
constexpr auto kPrerenderWait = std::chrono::seconds(12);

json display_reply(const DisplayResult& r) {
    return json{{"path", r.path},
                {"srcWidth", r.w},
                {"srcHeight", r.h},
                {"isPreview", r.prev},
                {"quick", r.quick}};
}

Result<json> get_display_image(const Args& args, Context&) {
    auto path = TRY(args.get<std::string>("path"));
    auto max_long = TRY(args.opt<std::uint32_t>("maxLong"));
    auto light = TRY(args.opt<bool>("light"));
    const std::uint32_t bound = max_long ? std::max(*max_long, kSmallestBound) : kDefaultBound;
    // The launch file may still be rendering for this bound: its result is a cache hit.
    prerender_slot().wait_released(path, bound, std::chrono::steady_clock::now() + kPrerenderWait);
    auto result = prepare_display(path, bound, !light.value_or(false), true, true);
    if (!result) {
        // The page recognises this text by its start and tells the user the file is gone.
        if (auto missing = missing_file_text(path)) result = fail(std::move(*missing));
        if (logging_on()) log_error("display", format_text("{}: {}", path, result.error()));
        return std::move(result).take_error();
    }
    return display_reply(*result);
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

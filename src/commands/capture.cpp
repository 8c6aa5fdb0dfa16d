// Commands of screen capture that the viewer and the browser use before any capture runs.
#include <mutex>

#include "src/capture.h"
#include "src/commands/commands.h"

namespace vistelo {

namespace {

// The folder the page shows; captures fall back to it for their save folder. Kept as given: the
// page's own text is what the capture folder is built from.
Result<json> capture_set_current_dir(const Args& args, Context& ctx) {
    auto dir = TRY(args.get<std::string>("dir"));
    // The build registers the state before any command runs; a bare context gets its own.
    auto* state = ctx.find<CaptureState>();
    if (!state) state = &ctx.emplace<CaptureState>();
    std::lock_guard lock(state->mutex);
    state->current_dir = std::move(dir);
    return json(nullptr);
}

}  // namespace

void register_capture_commands(Dispatcher& d) {
    d.add("capture_set_current_dir", capture_set_current_dir);
}

}  // namespace vistelo

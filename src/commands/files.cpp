// The file commands: recycling here, the others by job in files/.
#include "src/commands/files/files.h"
#include "base/logger.h"
#include "base/text.h"
#include "platform/trash.h"
#include "src/commands/commands.h"

namespace vistelo {

namespace {

Result<json> delete_image_to_trash(const Args& args, Context& ctx) {
    auto path = TRY(args.get<std::string>("path"));
    auto* trash = ctx.find<Trash>();
    // Without a trash service the command fails; it does not fall back to deleting the file for
    // good.
    auto moved = trash ? trash->move_to_trash(path) : Result<void>(fail("没有可用的回收站"));
    if (!moved) {
        std::string message = format_text("删除失败: {}", moved.error());
        // The log line names the file, while the page receives only the message, as it already
        // knows which path it sent.
        log_error("trash", format_text("{}: {}", path, message));
        return fail(std::move(message));
    }
    return json(nullptr);
}

}  // namespace

// Also calls the registration of each group in files/, so one call installs them all.
void register_file_commands(Dispatcher& d) {
    d.add("delete_image_to_trash", delete_image_to_trash);
    register_placement_commands(d);
    register_clipboard_commands(d);
    register_duplicate_commands(d);
    register_integration_commands(d);
}

}  // namespace vistelo

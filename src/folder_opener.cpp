/*
 * Looks for a registered opener on each call and turns to the platform's file manager only without
 * one.
 */
#include "src/folder_opener.h"

#include "platform/desktop_open.h"

namespace vistelo {

Result<void> open_folder(Context& ctx, const std::filesystem::path& folder) {
    if (auto* opener = ctx.find<FolderOpener>()) return opener->open_folder(folder);
    return platform::open_folder_in_file_manager(folder);
}

}  // namespace vistelo

#include "platform/desktop_open.h"

#include <gio/gio.h>

namespace vistelo::platform {

Result<void> open_folder_in_file_manager(const std::filesystem::path& folder) {
    GFile* file = g_file_new_for_path(folder.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    GError* error = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (ok) return {};
    std::string reason = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail(reason);
}

}  // namespace vistelo::platform

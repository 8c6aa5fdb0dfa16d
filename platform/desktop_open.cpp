/*
 * Hands URIs and paths to GIO's default handlers, and asks the file manager on the session bus to
 * select an item. Paths become file URIs first, and launches pass through open_uri, which adjusts
 * the environment the new program gets. Revealing an item tries the bus and falls back to opening
 * a folder.
 */
#include "platform/desktop_open.h"

#include <gio/gio.h>

#include "platform/engine_environment.h"

namespace vistelo::platform {

namespace {

// Consumes the GError: the message is copied before the error is freed, so callers must not touch
// it afterwards.
std::string take_message(GError* error) {
    std::string reason = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return reason;
}

std::string file_uri(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

}  // namespace

Result<void> open_uri(const std::string& uri) {
    GError* error = nullptr;
    GAppLaunchContext* context = g_app_launch_context_new();
    // Only the launch context changes, not our own environment: a variable with a users_value gets
    // it, one without is unset for the launched program.
    for (const auto& name : engine_variables()) {
        if (const auto users = users_value(name))
            g_app_launch_context_setenv(context, name.c_str(), users->c_str());
        else
            g_app_launch_context_unsetenv(context, name.c_str());
    }
    const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
    g_object_unref(context);
    if (launched) return {};
    return fail(take_message(error));
}

Result<void> open_path(const std::filesystem::path& path) { return open_uri(file_uri(path)); }

Result<void> open_folder_in_file_manager(const std::filesystem::path& folder) {
    return open_path(folder);
}

Result<void> show_items_in_file_manager(const std::filesystem::path& path) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return fail(take_message(error));
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", file_uri(path).c_str());
    // g_variant_new takes over the builder and the call takes the floating parameters, so neither
    // is freed here; the wait ends after 3000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) return fail(take_message(error));
    g_variant_unref(reply);
    return {};
}

Result<void> reveal_in_file_manager(const std::filesystem::path& path) {
    if (show_items_in_file_manager(path)) return {};
    return open_folder_in_file_manager(path.parent_path().empty() ? path : path.parent_path());
}

}  // namespace vistelo::platform

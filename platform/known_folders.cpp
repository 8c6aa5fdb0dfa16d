/*
 * Finds the user's folders from environment variables, with HOME as the fallback for the base
 * folders. The program's own folders are built on these and handed out only once
 * ensure_private_dir has accepted them, so callers must be ready for an empty path.
 */
#include "platform/known_folders.h"

#include <glib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace vistelo::platform {

std::optional<std::string> env_var(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

namespace {

fs::path xdg_or_home(const char* var, const char* home_suffix) {
    // An empty or relative value is passed over as if unset, and HOME is tried next.
    if (auto v = env_var(var); v && !v->empty() && (*v)[0] == '/') return fs::path(*v);
    if (auto home = env_var("HOME"); home && !home->empty()) return fs::path(*home) / home_suffix;
    return {};
}

}  // namespace

fs::path config_home() { return xdg_or_home("XDG_CONFIG_HOME", ".config"); }
fs::path data_home() { return xdg_or_home("XDG_DATA_HOME", ".local/share"); }
fs::path cache_home() { return xdg_or_home("XDG_CACHE_HOME", ".cache"); }

std::optional<fs::path> runtime_home() {
    if (auto v = env_var("XDG_RUNTIME_DIR"); v && !v->empty() && (*v)[0] == '/')
        return fs::path(*v);
    // HOME offers no substitute here; runtime_dir falls back to the cache folder instead.
    return std::nullopt;
}

std::optional<fs::path> exe_path() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

fs::path cache_dir() {
    auto base = cache_home();
    if (base.empty()) return {};
    auto dir = base / "vistelo";
    return ensure_private_dir(dir) ? dir : fs::path{};
}

std::optional<fs::path> pictures_dir() {
    // The string belongs to GLib and is not freed here; the returned path holds a copy.
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (!dir || !*dir) return std::nullopt;
    return fs::path(dir);
}

fs::path runtime_dir() {
    if (auto rt = runtime_home()) {
        auto dir = *rt / "vistelo";
        if (ensure_private_dir(dir)) return dir;
    }
    return cache_dir();
}

}  // namespace vistelo::platform

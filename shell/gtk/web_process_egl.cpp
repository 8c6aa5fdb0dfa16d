#include "shell/gtk/web_process_egl.h"

#include <EGL/egl.h>
#include <dlfcn.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/logger.h"
#include "platform/engine_environment.h"
#include "platform/known_folders.h"
#include "shell/gtk/carried_file.h"

// The vendor's bytes, placed in the program by egl_without_gl_blob.S.
extern "C" const unsigned char vistelo_egl_without_gl_start[];
extern "C" const unsigned char vistelo_egl_without_gl_end[];

namespace vistelo::gtk {

namespace {

constexpr const char* kVendors = "__EGL_VENDOR_LIBRARY_FILENAMES";

std::string_view carried_vendor() {
    return {reinterpret_cast<const char*>(vistelo_egl_without_gl_start),
            static_cast<std::size_t>(vistelo_egl_without_gl_end - vistelo_egl_without_gl_start)};
}

// Writes the vendor out, checks that it loads and points the dispatcher at it.
bool give_vendor() {
    const auto dir = platform::runtime_dir();
    if (dir.empty()) return false;
    const std::string_view vendor = carried_vendor();
    const std::string stem = name_after_bytes("egl-without-gl", vendor);
    const auto library = dir / (stem + ".so");
    const auto config = dir / (stem + ".json");
    const nlohmann::json description = {{"file_format_version", "1.0.0"},
                                        {"ICD", {{"library_path", library.native()}}}};
    if (!place_file(library, vendor) || !place_file(config, description.dump())) {
        log_error("webview", "cannot write the EGL vendor to " + dir.native());
        return false;
    }
    void* loaded = open_library(library, "the EGL vendor");
    if (!loaded) return false;
    if (!dlsym(loaded, "__egl_Main")) {
        log_error("webview", "the EGL vendor does not load: it has no entry point");
        dlclose(loaded);
        return false;
    }
    return platform::set_for_engine(kVendors, config.native());
}

// Without the vendor, this process at least keeps from the drivers: the dispatcher reads its
// vendor list once, at its first call, so asked first with an empty list it never loads one. The
// list is back at once, since the web processes started later need EGL.
void keep_this_process_from_drivers() {
    setenv(kVendors, "/dev/null", 1);
    (void)eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    unsetenv(kVendors);
}

}  // namespace

bool use_egl_without_gl() {
    const auto ours = platform::engine_variables();
    if (std::getenv(kVendors) && std::find(ours.begin(), ours.end(), kVendors) == ours.end())
        return false;
    if (give_vendor()) return true;
    keep_this_process_from_drivers();
    return false;
}

void give_back_system_egl() { platform::give_back_from_engine(kVendors); }

}  // namespace vistelo::gtk

#include "shell/gtk/web_process_egl.h"

#include <EGL/egl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/logger.h"
#include "platform/desktop_integration.h"
#include "platform/engine_environment.h"
#include "platform/known_folders.h"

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

// FNV-1a: names the file after its bytes, so programs of other versions keep their own.
std::uint64_t fingerprint(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

bool holds(const std::filesystem::path& path, std::string_view bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string there((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return there == bytes;
}

// Leaves `path` holding `bytes`: an existing file is kept only when it holds them already.
bool place(const std::filesystem::path& path, std::string_view bytes) {
    return holds(path, bytes) || platform::write_file_replacing(path, bytes, 0600) == 0;
}

// Writes the vendor out, checks that it loads and points the dispatcher at it.
bool give_vendor() {
    const auto dir = platform::runtime_dir();
    if (dir.empty()) return false;
    const std::string_view vendor = carried_vendor();
    char stem[40];
    std::snprintf(stem, sizeof stem, "egl-without-gl-%016llx",
                  static_cast<unsigned long long>(fingerprint(vendor)));
    const auto library = dir / (std::string(stem) + ".so");
    const auto config = dir / (std::string(stem) + ".json");
    const nlohmann::json description = {{"file_format_version", "1.0.0"},
                                        {"ICD", {{"library_path", library.native()}}}};
    if (!place(library, vendor) || !place(config, description.dump())) {
        log_error("webview", "cannot write the EGL vendor to " + dir.native());
        return false;
    }
    // Where this process cannot load it (a folder mounted without execution, say), neither could
    // the web processes, which would not start at all.
    void* loaded = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    const bool usable = loaded && dlsym(loaded, "__egl_Main");
    if (!usable) {
        const char* why = dlerror();
        log_error("webview", std::string("the EGL vendor does not load: ") + (why ? why : "?"));
        if (loaded) dlclose(loaded);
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

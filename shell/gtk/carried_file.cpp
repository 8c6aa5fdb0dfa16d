/*
 * Writes blocks of bytes out as files, keeps symbolic links pointed at them and loads libraries
 * from the result. Both placing functions first compare what is on disk with what is wanted and
 * return at once when it matches; otherwise they replace it. Failures come back as false or null,
 * and only a failed load is logged here.
 */
#include "shell/gtk/carried_file.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/logger.h"
#include "platform/desktop_integration.h"

namespace vistelo::gtk {

namespace {

// FNV-1a.
std::uint64_t fingerprint(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// A file that cannot be opened counts as different, so place_file goes on to write it.
bool holds(const std::filesystem::path& path, std::string_view bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string there((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return there == bytes;
}

}  // namespace

std::string name_after_bytes(std::string_view stem, std::string_view bytes) {
    // A dash, sixteen zero-padded hex digits and the terminator take 18 of these 20 bytes.
    char digits[20];
    std::snprintf(digits, sizeof digits, "-%016llx",
                  static_cast<unsigned long long>(fingerprint(bytes)));
    return std::string(stem) + digits;
}

bool place_file(const std::filesystem::path& path, std::string_view bytes) {
    return holds(path, bytes) || platform::write_file_replacing(path, bytes, 0600) == 0;
}

bool place_link(const std::filesystem::path& link, const std::filesystem::path& target) {
    std::error_code ec;
    if (std::filesystem::read_symlink(link, ec) == target) return true;
    // Made aside and renamed over the name, so that a process starting meanwhile finds the old
    // link or the new one, never none.
    static std::atomic<unsigned> count{0};
    // The process id and the counter keep processes and threads off each other's temporary name:
    // `a.so` in process 812 first becomes `.a.so.812.0`. Staying in the link's own folder keeps
    // the rename within one file system.
    const auto aside =
        link.parent_path() / ("." + link.filename().native() + "." + std::to_string(getpid()) +
                              "." + std::to_string(count++));
    ::unlink(aside.c_str());
    if (::symlink(target.c_str(), aside.c_str()) != 0) return false;
    if (::rename(aside.c_str(), link.c_str()) == 0) return true;
    ::unlink(aside.c_str());
    return false;
}

void* open_library(const std::filesystem::path& path, std::string_view what) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        log_error("webview", std::string(what) + " does not load: " + (why ? why : "?"));
    }
    return handle;
}

}  // namespace vistelo::gtk

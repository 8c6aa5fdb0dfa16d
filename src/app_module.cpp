/*
 * Loads the program's main module, a shared library carried inside the executable as plain bytes,
 * and returns its two entry points. The bytes are copied to a file the dynamic loader can open,
 * first in memory and, if that copy cannot be made or loaded, on disk. open_module then takes over
 * the file, closing its descriptor whether or not loading worked. The library is never unloaded on
 * success, since the returned pointers lead into its code.
 */
#include "src/app_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/startup_trace.h"
#include "base/text.h"

// The module's bytes, placed in the executable by app_module_blob.S.
extern "C" const unsigned char vistelo_app_module_start[];
// Only the addresses of these two symbols matter: their distance is the size of the module.
extern "C" const unsigned char vistelo_app_module_end[];

namespace vistelo {

namespace {

bool write_all(int fd, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
        // interrupted call is repeated; a result of 0 counts as failure, which keeps the loop from
        // spinning without progress.
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A file holding the module: an anonymous memory file, or where the system refuses to map such a
// file as code, a private file in the runtime folder that is unlinked once loaded.
struct ModuleFile {
    int fd = -1;
    std::string path;
    bool unlink_after = false;
};

std::optional<ModuleFile> memory_file(const unsigned char* bytes, std::size_t size) {
    const int fd = memfd_create("vistelo-app", MFD_CLOEXEC);
    if (fd < 0) return std::nullopt;
    if (!write_all(fd, bytes, size)) {
        ::close(fd);
        return std::nullopt;
    }
    // The path names the open descriptor, so it is valid only until that is closed; dlopen has to
    // come first.
    return ModuleFile{fd, format_text("/proc/self/fd/{}", fd), false};
}

std::optional<ModuleFile> private_file(const unsigned char* bytes, std::size_t size) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string name = format_text("{}/vistelo-app-XXXXXX", runtime && *runtime ? runtime : "/tmp");
    // mkostemp replaces the X characters in place, so name holds the real path afterwards, for
    // loading and unlinking.
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    if (!write_all(fd, bytes, size)) {
        ::close(fd);
        ::unlink(name.c_str());
        return std::nullopt;
    }
    return ModuleFile{fd, name, true};
}

void* open_module(const ModuleFile& file, std::string& error) {
    void* handle = dlopen(file.path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        if (const char* why = dlerror()) error = why;
    // Removing the name and closing the descriptor does not disturb a loaded module, as its
    // mappings keep the file's contents alive.
    if (file.unlink_after) ::unlink(file.path.c_str());
    ::close(file.fd);
    return handle;
}

}  // namespace

Result<AppModule> load_app_module() {
    const unsigned char* bytes = vistelo_app_module_start;
    const std::size_t size = static_cast<std::size_t>(vistelo_app_module_end - bytes);
    std::string error = "no room for the program's module";
    void* handle = nullptr;
    if (auto file = memory_file(bytes, size)) handle = open_module(*file, error);
    if (!handle)
        if (auto file = private_file(bytes, size)) handle = open_module(*file, error);
    // The copy is what runs: the executable's pages of it need not stay in memory.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // The start is rounded up and the end down, so pages shared with neighbouring data are left
    // alone. With 4096-byte pages, bytes from 0x1234 to 0x6234 release 0x2000 to 0x6000; a module
    // that covers no whole page releases nothing.
    const auto first = (reinterpret_cast<std::uintptr_t>(bytes) + page - 1) & ~(page - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(bytes + size) & ~(page - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    if (!handle) return fail("the program's module does not load: " + error);
    AppModule module;
    module.run = reinterpret_cast<int (*)(int, char**)>(dlsym(handle, "vistelo_module_run"));
    module.apply_update =
        reinterpret_cast<int (*)(int, char**)>(dlsym(handle, "vistelo_module_apply_update"));
    if (!module.run || !module.apply_update) return fail("the program's module is incomplete");
    startup_mark("module loaded");
    return module;
}

}  // namespace vistelo

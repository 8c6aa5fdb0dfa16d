/*
 * Opens a library on its first symbol lookup and turns loader failures into error texts.
 */
#include "base/shared_library.h"

#include <dlfcn.h>

#include "base/text.h"

namespace vistelo {

Result<void*> SharedLibrary::symbol(const char* name) {
    // A failed open is remembered too: later calls report the stored reason without trying again.
    std::call_once(opened_, [this] {
        handle_ = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* why = dlerror();
            open_error_ = why ? why : "not found";
        }
    });
    if (!handle_) return fail(format_text("无法加载 {}: {}", soname_, open_error_));
    // Clears any older message, so that the text read below belongs to this dlsym call.
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) {
        const char* why = dlerror();
        return fail(format_text("无法加载 {}: {}", soname_, why ? why : name));
    }
    return address;
}

}  // namespace vistelo

// Files the program carries inside itself and writes out to the runtime folder, for the web
// engine's processes to load from there.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vistelo::gtk {

// `stem` and a fingerprint of `bytes`: files are named after their bytes, so programs of other
// versions keep their own.
std::string name_after_bytes(std::string_view stem, std::string_view bytes);

// Leaves `path` holding `bytes`: an existing file is kept only when it holds them already.
bool place_file(const std::filesystem::path& path, std::string_view bytes);

// Leaves `link` a symbolic link to `target`: an existing one is kept only when it points there.
bool place_link(const std::filesystem::path& link, const std::filesystem::path& target);

// Opens the library at `path` in this process, or logs why it does not load (where this process
// cannot, say from a folder mounted without execution, the web processes could not either). The
// handle, or null.
void* open_library(const std::filesystem::path& path, std::string_view what);

}  // namespace vistelo::gtk

#include "shell/asset_access.h"

#include <algorithm>

#include "core/src/image_loader/formats.h"

namespace vistelo::shell {

namespace fs = std::filesystem;

namespace {

// Whether `path` is `folder` or lies below it, compared name by name ("/procx" is not in
// "/proc").
bool inside(const fs::path& path, const fs::path& folder) {
    if (folder.empty() || !folder.is_absolute()) return false;
    fs::path f = folder.lexically_normal();
    if (!f.has_filename()) f = f.parent_path();  // "/a/b/" -> "/a/b"
    auto [fi, pi] = std::mismatch(f.begin(), f.end(), path.begin(), path.end());
    return fi == f.end();
}

}  // namespace

bool asset_may_serve(const fs::path& real, std::span<const std::uint8_t> head,
                     const AssetRoots& roots) {
    if (!real.is_absolute() || real.lexically_normal() != real) return false;
    for (const char* system : {"/proc", "/sys", "/dev"})
        if (inside(real, system)) return false;
    for (const auto& folder : roots.private_folders)
        if (inside(real, folder)) return false;
    if (inside(real, roots.cache)) return true;
    return format_of_path(real.string()) != nullptr || format_for_content(head, false) != nullptr;
}

}  // namespace vistelo::shell

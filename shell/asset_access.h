// What the asset scheme may show the page: the pictures it opens and the program's own cache,
// never the rest of what the user can read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace vistelo::shell {

struct AssetRoots {
    std::filesystem::path cache;  // the program's cache: its previews, view copies, thumbnails
    // The program's own configuration and data: never shown, whatever the file's kind.
    std::vector<std::filesystem::path> private_folders;
};

// How many of a file's first bytes asset_may_serve wants to see.
inline constexpr std::size_t kAssetHeadBytes = 32;

// Whether the page may be shown the regular file at `real` (absolute, every link resolved, as
// realpath gives it) whose first bytes are `head`. Nothing under /proc, /sys, /dev or a private
// folder; anything under the cache; elsewhere a file whose extension names an image format of
// the format table, or whose content starts with one of its signatures.
bool asset_may_serve(const std::filesystem::path& real, std::span<const std::uint8_t> head,
                     const AssetRoots& roots);

}  // namespace vistelo::shell

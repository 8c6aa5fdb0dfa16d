// Removing old cache content once per start.
#pragma once

#include <cstdint>
#include <filesystem>

namespace vistelo {

// Deletes every file under `folder` last written before `cutoff` (whole seconds since 1970)
// and removes the sub-folders that end up empty; `folder` itself stays. Links are neither
// followed nor removed. True when nothing was kept.
bool prune_cache_dir(const std::filesystem::path& folder, std::uint64_t cutoff);

// The start-up pass: the cache root, files older than seven days before `now_seconds`.
void prune_cache_at_start(std::uint64_t now_seconds);

}  // namespace vistelo

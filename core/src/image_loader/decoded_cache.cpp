// The last full-size picture an external decoder produced, so that a second request for the same
// unchanged file (a view PNG written right after a display decode) spares a second child process.
#include <filesystem>
#include <mutex>

#include "core/src/image_loader.h"

namespace vistelo {

namespace {

struct DecodedCacheEntry {
    std::string path;
    std::int64_t mtime = 0;
    std::uint64_t size = 0;
    DecodedImage image;
};

struct DecodedCache {
    std::mutex mutex;
    std::optional<DecodedCacheEntry> entry;
};

DecodedCache& decoded_cache() {
    static DecodedCache cache;
    return cache;
}

}  // namespace

std::optional<DecodedImage> decoded_cache_lookup(const std::string& canonical_path,
                                                 std::int64_t mtime, std::uint64_t size) {
    auto& cache = decoded_cache();
    std::lock_guard lock(cache.mutex);
    if (!cache.entry || cache.entry->mtime != mtime || cache.entry->size != size)
        return std::nullopt;
    // Compared as paths, component by component ("a//b" equals "a/b").
    if (std::filesystem::path(cache.entry->path) != std::filesystem::path(canonical_path))
        return std::nullopt;
    return cache.entry->image;
}

void decoded_cache_store(std::string canonical_path, std::int64_t mtime, std::uint64_t size,
                         DecodedImage image) {
    DecodedCacheEntry fresh{std::move(canonical_path), mtime, size, std::move(image)};
    std::optional<DecodedCacheEntry> old;
    auto& cache = decoded_cache();
    {
        std::lock_guard lock(cache.mutex);
        old = std::move(cache.entry);
        cache.entry = std::move(fresh);
    }
    // `old` lets go of its picture here, outside the lock.
}

}  // namespace vistelo

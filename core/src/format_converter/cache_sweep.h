// Keeps the conversion cache below its size and file-count limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace vistelo {

struct CacheLimits {
    std::uint64_t max_bytes = 2ull << 30;     // a sweep removes files only above this
    std::uint64_t max_files = 30000;          // ... or above this many files
    std::uint64_t target_bytes = 1610612736;  // and then down to 1.5 GiB
    std::uint64_t target_files = 22500;       // and this many files
    // Temporary files younger than this may still be written or renamed by a running
    // conversion; they are left for a later sweep.
    std::filesystem::file_time_type::duration tmp_grace = std::chrono::minutes(15);
};

// Called after every preview or view picture written; sweeps the cache root on the 1st, 17th,
// 33rd ... call of the process and returns at once otherwise. Never fails.
void cache_gc();

// One sweep of `root`: removes leftover temporary files of the program's own (the names of
// base/temp_file_names.h) and, when the
// regular files exceed the limits, the oldest of them until the targets are met. Folders named
// "thumbs" are left alone at any depth; links are neither counted nor followed.
void cache_gc_walk(const std::filesystem::path& root, const CacheLimits& limits = {});

}  // namespace vistelo

/*
 * Walks the cache folder tree once, deleting aged temporary files as it meets them and collecting
 * the other regular files with size and write time. Only if the collected totals exceed a limit is
 * the list sorted and deleted from its oldest end. Stopping at the lower targets rather than at
 * the limits leaves room, so the next pictures written do not set off deletions again at once.
 */
#include "core/src/format_converter/cache_sweep.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "base/temp_file_names.h"
#include "core/src/format_converter/cache_records.h"

namespace vistelo {

namespace fs = std::filesystem;

namespace {

struct CachedFile {
    fs::file_time_type modified;
    std::uint64_t size;
    fs::path path;
};

struct Walk {
    const CacheLimits& limits;
    fs::file_time_type now;
    std::vector<CachedFile> files;
    std::uint64_t total = 0;

    void visit(const fs::path& dir) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        if (ec) return;
        for (; it != end; it.increment(ec)) {
            if (ec) return;
            const fs::path& p = it->path();
            const std::string name = p.filename().string();
            const fs::file_status st = it->symlink_status(ec);
            if (ec) continue;
            if (fs::is_directory(st)) {
                if (name != "thumbs") visit(p);
                continue;
            }
            if (!fs::is_regular_file(st)) continue;  // links are neither followed nor counted
            if (is_own_temp_name(name)) {
                // A young one may still be written or renamed by a running conversion.
                std::error_code tec;
                const auto t = fs::last_write_time(p, tec);
                if (!tec && now - t >= limits.tmp_grace) fs::remove(p, tec);
                continue;
            }
            std::error_code mec;
            const auto size = it->file_size(mec);
            const auto modified = fs::last_write_time(p, mec);
            if (mec) continue;
            files.push_back({modified, size, p});
            total += size;
        }
    }
};

}  // namespace

void cache_gc_walk(const fs::path& root, const CacheLimits& limits) {
    std::error_code ec;
    if (root.empty() || !fs::is_directory(root, ec)) return;
    Walk w{limits, fs::file_time_type::clock::now(), {}, 0};
    w.visit(root);
    std::uint64_t count = w.files.size();
    if (w.total <= limits.max_bytes && count <= limits.max_files) return;
    std::stable_sort(w.files.begin(), w.files.end(), [](const CachedFile& a, const CachedFile& b) {
        return a.modified < b.modified;
    });
    for (const auto& f : w.files) {
        // Both targets must hold before the loop stops: a cache of 1.8 GiB in 31000 files is over
        // on count alone, yet is cut to 1.5 GiB as well.
        if (w.total <= limits.target_bytes && count <= limits.target_files) break;
        std::error_code rec;
        // A file that cannot be removed, or is already gone, stays in the totals, so the loop goes
        // on to newer files in its place.
        if (fs::remove(f.path, rec) && !rec) {
            w.total -= std::min(w.total, f.size);
            --count;
        }
    }
}

void cache_gc() {
    static std::atomic<std::uint64_t> calls{0};
    // The atomic increment gives concurrent callers different numbers, so just one of sixteen
    // consecutive calls does the walk.
    if (calls.fetch_add(1) % 16 != 0) return;
    cache_gc_walk(cache_root_dir());
}

}  // namespace vistelo

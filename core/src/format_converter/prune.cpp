/*
 * Walks a cache folder depth first, unlinking files whose modification time lies before a cutoff
 * and removing a sub-folder when its own walk reports that nothing was kept. The start-up call
 * only works out the cutoff and hands over the cache root.
 */
#include "core/src/format_converter/prune.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/src/format_converter/cache_records.h"

namespace vistelo {

namespace fs = std::filesystem;

bool prune_cache_dir(const fs::path& folder, std::uint64_t cutoff) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return true;
    bool all_gone = true;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        const fs::path& p = it->path();
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0) {
            all_gone = false;
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            all_gone = false;  // not ours to follow, nor to judge
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (prune_cache_dir(p, cutoff))
                ::rmdir(p.c_str());
            else
                all_gone = false;
            continue;
        }
        // A negative time would wrap to a huge unsigned value, hence the sign test.
        if (st.st_mtim.tv_sec >= 0 && static_cast<std::uint64_t>(st.st_mtim.tv_sec) < cutoff) {
            ::unlink(p.c_str());  // a failed removal still counts as removed
        } else {
            all_gone = false;
        }
    }
    return all_gone;
}

void prune_cache_at_start(std::uint64_t now_seconds) {
    constexpr std::uint64_t kWeek = 7ull * 24 * 3600;
    fs::path root = cache_root_dir();
    // Below one week the unsigned subtraction would wrap, so the cutoff becomes 0 and no file is
    // older.
    if (root.empty()) return;
    (void)prune_cache_dir(root, now_seconds > kWeek ? now_seconds - kWeek : 0);
}

}  // namespace vistelo

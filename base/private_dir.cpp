/*
 * Creates a folder, then judges it by what is on disk, not by the error code of the creation.
 */
#include "base/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace vistelo {

bool ensure_private_dir(const std::filesystem::path& dir) {
    if (dir.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    struct stat st {};
    // lstat does not follow the link, so a path that is itself a symbolic link is refused.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != geteuid()) return false;
    if ((st.st_mode & 07777) != 0700 && chmod(dir.c_str(), 0700) != 0) return false;
    return true;
}

}  // namespace vistelo

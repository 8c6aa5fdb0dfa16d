/*
 * Reserves a unique name for a cache write by creating the file itself, so two writers cannot get
 * the same path.
 */
#include "core/src/format_converter/temp_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/temp_file_names.h"

namespace vistelo {

Result<std::filesystem::path> create_conversion_temp(const std::filesystem::path& dir,
                                                     std::string_view extension) {
    std::string ext(extension);
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    if (ext.empty()) ext = "bin";
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto name =
            fill_temp_name(kConversionTempPattern, ::getpid(), next_temp_file_number(), ext);
        auto path = dir / name;
        // O_EXCL makes a taken name fail with EEXIST; only that error is retried, with the next
        // counter value, up to eight tries in all.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) return fail(std::strerror(errno));
    }
    return fail(std::strerror(EEXIST));
}

}  // namespace vistelo

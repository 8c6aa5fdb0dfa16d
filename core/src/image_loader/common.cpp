/*
 * Opens and reads regular files for the decoders and creates picture buffers only once their size
 * has passed the memory limit. Failures come back as Result errors with a message. The descriptor
 * from open_regular_file belongs to the caller, while read_at and read_all borrow theirs and leave
 * it open.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "base/text.h"
#include "core/src/image_loader.h"
#include "core/src/image_loader/codecs.h"

namespace vistelo::codec {

// A count below len means the file ended first, which is not an error here. The descriptor's own
// position is neither used nor moved.
Result<std::size_t> read_at(int fd, std::uint64_t offset, void* buf, std::size_t len) {
    std::size_t got = 0;
    auto* out = static_cast<std::uint8_t*>(buf);
    while (got < len) {
        ssize_t n = ::pread(fd, out + got, len - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::string not_regular_file_text(std::string_view path) {
    return format_text("不是普通文件: {}", path);
}

Result<int> open_regular_file(const std::string& path) {
    // O_NONBLOCK keeps open from waiting for a writer on a named pipe; the type check below then
    // refuses the pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM)
            return fail(format_text("没有权限读取文件: {}", path));
        return fail(std::strerror(errno));
    }
    struct stat st {};
    const bool stat_ok = ::fstat(fd, &st) == 0;
    // Saved first because close may overwrite errno.
    const int err = errno;
    if (stat_ok && S_ISREG(st.st_mode)) return fd;
    ::close(fd);
    return fail(stat_ok ? not_regular_file_text(path) : std::string(std::strerror(err)));
}

Result<std::string> read_small_file(const std::string& path, std::size_t max_bytes) {
    const int fd = TRY(open_regular_file(path));
    std::string out;
    char buf[8192];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return fail(std::strerror(err));
        }
        if (n == 0) break;
        // Tested before appending, so a file of exactly max_bytes passes and out never grows
        // beyond that.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
            ::close(fd);
            return fail(format_text("文件过大: {}", path));
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Result<FileBytes> read_all(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail("不是普通文件");
    FileBytes out;
    std::size_t cap = static_cast<std::size_t>(st.st_size);
    // An empty file still gets a one-byte buffer, with size 0. nothrow turns a failed allocation
    // into an error result.
    out.data.reset(new (std::nothrow) std::uint8_t[cap ? cap : 1]);
    if (!out.data) return fail("内存不足");
    out.size = TRY(read_at(fd, 0, out.data.get(), cap));
    return out;
}

std::string truncated_text() { return "文件数据不完整"; }

Result<void> check_decode_limit(std::uint64_t width, std::uint64_t height, ColorType type) {
    if (width == 0 || height == 0) return fail(format_text("图片尺寸无效: {}x{}", width, height));
    // Both factors are below 2^32, so the product of three fits in 128 bits; test in steps.
    const std::uint64_t bpp = bytes_per_pixel(type);
    // Dividing cannot overflow and is still exact: with a limit of 100 bytes, 4 bytes per pixel
    // and height 5, 100 / 4 / 5 = 5, so width 5 passes and 6 is refused.
    if (width > kDecodeLimitBytes / bpp / height)
        return fail(format_text("图片过大: {}x{} 的解码需要超过 {} 字节的内存上限", width, height,
                                kDecodeLimitBytes));
    return ok();
}

Result<MutableImage> new_image(ColorType type, std::uint32_t width, std::uint32_t height) {
    TRY_VOID(check_decode_limit(width, height, type));
    return ImageBuffer::create(type, width, height);
}

}  // namespace vistelo::codec

/*
 * Places a file into a folder under a name that is still free. candidate_names lists the names,
 * and both move_to_unique and copy_to_unique walk that list, treating EEXIST as a reason to try
 * the next one. No name is tested beforehand: the rename, link or exclusive create itself claims
 * it, so two placements cannot both win. A move falls back to a copy, and the source is then
 * deleted only after the copy has been written and closed without error.
 */
#include "core/src/file_move.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/text.h"

namespace vistelo {

namespace {

// Null stands for system_renameat2; atomic, so it can be swapped while other threads rename.
std::atomic<RenameSyscall> g_rename_syscall{nullptr};

int system_renameat2(const char* from, const char* to, unsigned int flags) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

std::string os_text(int err) { return std::strerror(err); }

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Closes now; a close that fails reports a write the kernel could not finish.
    int close_checked() {
        // Cleared before closing, so the destructor does not close the number again, which may by
        // then belong to another file.
        const int f = fd;
        fd = -1;
        return ::close(f) == 0 ? 0 : errno;
    }
};

constexpr std::size_t kCandidateCount = 51;
constexpr std::size_t kCopyBuffer = 1 << 20;

std::string last_component(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

void set_rename_syscall(RenameSyscall fn) { g_rename_syscall.store(fn); }

int rename_no_replace(const std::string& from, const std::string& to) {
    RenameSyscall call = g_rename_syscall.load();
    if (!call) call = system_renameat2;
    if (call(from.c_str(), to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    // These three mean the flag or the call is not supported, so the link is tried; EEXIST, EXDEV
    // and others go straight to the caller.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
    // link fails with EEXIST on a taken name, so the check and the move stay one step.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    if (::unlink(from.c_str()) != 0) {
        // Saved before the second unlink can overwrite errno. That unlink takes the new link back,
        // so the file does not stay under two names.
        const int unlink_err = errno;
        ::unlink(to.c_str());
        return unlink_err;
    }
    return 0;
}

std::uint64_t unix_seconds_now() {
    const std::time_t now = std::time(nullptr);
    return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

std::vector<std::string> candidate_names(const std::string& folder, const std::string& source,
                                         std::uint64_t secs) {
    std::string name = last_component(source);
    if (name.empty()) name = "image";
    // A name whose only dot is its first character (.profile) is all stem.
    const auto dot = name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot > 0;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    // The dot stays with the extension: a.tar.gz at 1700000000 splits into a.tar and .gz and gives
    // a.tar_1700000000.gz, then a.tar_1700000000_2.gz.
    const std::string ext = has_ext ? name.substr(dot) : std::string();
    std::vector<std::string> out;
    out.reserve(kCandidateCount);
    out.push_back(join(folder, name));
    out.push_back(join(folder, format_text("{}_{}{}", stem, secs, ext)));
    for (unsigned n = 2; out.size() < kCandidateCount; ++n)
        out.push_back(join(folder, format_text("{}_{}_{}{}", stem, secs, n, ext)));
    return out;
}

// Tries three ways in turn. FICLONE clones whole files and ignores the offsets, so it is used only
// when both stand at 0.
int copy_file_data(int in, int out) {
    // A file system that shares blocks (btrfs, XFS) clones the whole file at once; elsewhere
    // copy_file_range copies in the kernel without a trip through our memory.
    if (::lseek(in, 0, SEEK_CUR) == 0 && ::lseek(out, 0, SEEK_CUR) == 0 &&
        ::ioctl(out, FICLONE, in) == 0)
        return 0;
    (void)::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    for (;;) {
        // Null offsets make the kernel advance the descriptors' own positions, so the read loop
        // below picks up wherever this one stops. One call asks for at most 64 MiB.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kCopyBuffer * 64, 0);
        if (n == 0) return 0;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
            errno == EBADF)
            break;
        return errno;
    }
    std::unique_ptr<char[]> buffer(new char[kCopyBuffer]);
    for (;;) {
        const ssize_t got = ::read(in, buffer.get(), kCopyBuffer);
        if (got == 0) return 0;
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        const char* p = buffer.get();
        std::size_t left = static_cast<std::size_t>(got);
        while (left > 0) {
            const ssize_t put = ::write(out, p, left);
            if (put < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            p += put;
            left -= static_cast<std::size_t>(put);
        }
    }
}

Result<std::string> copy_to_unique(const std::string& source, const std::string& folder) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return fail(format_text("打开源文件失败: {}", os_text(errno)));
    struct stat st {};
    const bool have_time = ::fstat(in.fd, &st) == 0;
    for (const std::string& candidate : candidate_names(folder, source, unix_seconds_now())) {
        // 0666: the new file gets what the user's umask leaves, as any new file would.
        Fd out(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (out.fd < 0) {
            if (errno == EEXIST) continue;
            return fail(format_text("创建目标文件失败: {}", os_text(errno)));
        }
        int err = copy_file_data(in.fd, out.fd);
        if (!err && have_time) {
            // Set after the data, because writing would move the modification time again. The
            // access time is left alone, and a failure here does not fail the copy.
            const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
            (void)::futimens(out.fd, times);
        }
        // Closed before success is judged, since some file systems report a failed write only
        // here; an earlier copy error takes precedence.
        const int close_err = out.close_checked();
        if (!err) err = close_err;
        if (err) {
            ::unlink(candidate.c_str());
            return fail(format_text("复制文件失败: {}", os_text(err)));
        }
        return candidate;
    }
    return fail(format_text("目标目录里同名候选全部被占: {}", last_component(source)));
}

Result<std::string> move_to_unique(const std::string& source, const std::string& folder) {
    for (const std::string& candidate : candidate_names(folder, source, unix_seconds_now())) {
        const int err = rename_no_replace(source, candidate);
        if (err == 0) return candidate;
        // Any other failure (EXDEV above all) is not about this name: copying is what is left.
        if (err != EEXIST) break;
    }
    // Also reached when all 51 names were taken; copy_to_unique then builds a fresh list from the
    // current second.
    std::string copy = TRY(copy_to_unique(source, folder));
    if (::unlink(source.c_str()) != 0)
        return fail(format_text("复制完成但删除源文件失败: {}", os_text(errno)));
    return copy;
}

}  // namespace vistelo

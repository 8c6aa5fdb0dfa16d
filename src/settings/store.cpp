// The settings file store: lock-free reads, locked read-modify-write, safe replacement.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/logger.h"
#include "base/stale_temps.h"
#include "base/text.h"
#include "core/src/plugin_locations.h"
#include "src/settings/store.h"
#include "src/system_hooks.h"

namespace vistelo {

namespace fs = std::filesystem;

namespace {

std::string os_error(int code) {
    return format_text("{} (os error {})", std::system_category().message(code), code);
}

// A path as the error texts show it: in quotation marks, backslashes and quotes escaped.
std::string quoted_path(const fs::path& p) {
    std::string out = "\"";
    for (char c : p.native()) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void adopt(int fd) {
        reset();
        fd_ = fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes and reports the close's own failure (a delayed write error shows up here).
    int close_checked() {
        int fd = fd_;
        fd_ = -1;
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

  private:
    int fd_;
};

// Far above any record the page keeps (custom orders of large folders included), and small
// enough that a file filled by accident is never read whole.
constexpr std::uint64_t kMaxSettingsBytes = 16u << 20;

std::string too_large(const fs::path& path) {
    return format_text("设置文件过大（超过 16 MiB）: {}", path.native());
}

struct FileBytes {
    std::string text;
    mode_t mode = 0644;
};

// The file's bytes; nullopt when it does not exist. The open does not wait and anything but a
// regular file is refused: a named pipe in its place would block the start-up for ever, and a
// link to a device would be read without end.
Result<std::optional<FileBytes>> read_whole(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::optional<FileBytes>{};
        return fail(os_error(errno));
    }
    FileBytes out;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
    if (!S_ISREG(st.st_mode)) return fail(format_text("设置文件不是普通文件: {}", path.native()));
    out.mode = st.st_mode & 07777;
    if (static_cast<std::uint64_t>(st.st_size) > kMaxSettingsBytes) return fail(too_large(path));
    out.text.reserve(static_cast<std::size_t>(st.st_size) + 1);
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (out.text.size() + static_cast<std::size_t>(n) > kMaxSettingsBytes)
            return fail(too_large(path));
        out.text.append(buf, static_cast<std::size_t>(n));
    }
    return std::optional<FileBytes>(std::move(out));
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok();
}

struct NewFile {
    Fd fd;
    fs::path path;
};

// Creates prefix + six random characters + suffix in `dir`, exclusively, trying fresh names
// while a name is taken.
Result<void> create_unique(const fs::path& dir, std::string_view prefix, std::string_view suffix,
                           mode_t mode, NewFile& out) {
    for (int attempt = 0; attempt < 65536; ++attempt) {
        fs::path candidate = dir / format_text("{}{}{}", prefix, random_alnum(6), suffix);
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            out.fd.adopt(fd);
            out.path = std::move(candidate);
            // The umask must not narrow the mode the old file had.
            if (::fchmod(out.fd.get(), mode) != 0) {
                int err = errno;
                out.fd.reset();
                ::unlink(out.path.c_str());
                return fail(os_error(err) + " at path " + quoted_path(out.path));
            }
            return ok();
        }
        if (errno != EEXIST) return fail(os_error(errno) + " at path " + quoted_path(candidate));
    }
    return fail("too many temporary files exist at path " + quoted_path(dir));
}

// Writes `bytes` into a fresh file, flushes it and closes it; on failure the file is gone.
Result<void> fill_and_flush(NewFile& f, std::string_view bytes) {
    auto status = write_all(f.fd.get(), bytes);
    if (status && ::fsync(f.fd.get()) != 0) status = fail(os_error(errno));
    if (status) {
        if (int err = f.fd.close_checked()) status = fail(os_error(err));
    }
    if (!status) {
        f.fd.reset();
        ::unlink(f.path.c_str());
    }
    return status;
}

// Keeps a settings.json that did not read as a record, byte for byte, before it is replaced.
Result<void> make_backup(const fs::path& dir, std::string_view bytes) {
    NewFile f;
    TRY_VOID(create_unique(dir, "settings-invalid-", ".json", 0644, f));
    return fill_and_flush(f, bytes);
}

Result<void> replace_settings_file(const fs::path& dir, const fs::path& target,
                                   const AppSettings& s, mode_t mode) {
    std::string text = settings_file_text(s);
    // A file the readers would refuse is never written.
    if (text.size() > kMaxSettingsBytes) return fail(too_large(target));
    NewFile f;
    TRY_VOID(create_unique(dir, ".tmp", "", mode, f));
    TRY_VOID(fill_and_flush(f, text));
    if (::rename(f.path.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(f.path.c_str());
        return fail(format_text("保存设置失败: {}", os_error(err)));
    }
    return ok();
}

}  // namespace

fs::path settings_dir() {
    fs::path dir = roaming_product_dir(current_locations());
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

fs::path settings_file_path() { return settings_dir() / "settings.json"; }

AppSettings load_settings() {
    auto bytes = read_whole(settings_file_path());
    if (!bytes || !*bytes) return app_settings_default();
    auto record = deserialize_settings((*bytes)->text);
    if (!record) return app_settings_default();
    return std::move(record).value();
}

Result<void> modify_settings(const SettingsStep& step) {
    fs::path dir = settings_dir();
    // A descriptor of our own per call: flock then keeps threads of this process apart too.
    Fd lock(::open((dir / "settings.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (lock.get() < 0) return fail(os_error(errno));
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR) return fail(os_error(errno));

    fs::path target = dir / "settings.json";
    auto bytes = TRY(read_whole(target));
    AppSettings record;
    bool old_valid = true;
    mode_t mode = 0644;
    if (!bytes) {
        record = app_settings_default();
    } else {
        mode = bytes->mode;
        // Bytes that are not UTF-8 fail here like any unreadable record: kept as a backup and
        // replaced, so that the user's next change is not refused for ever.
        auto parsed = deserialize_settings(bytes->text);
        if (parsed) {
            record = std::move(parsed).value();
        } else {
            TRY_VOID(make_backup(dir, bytes->text));
            record = app_settings_default();
            old_valid = false;
        }
    }
    bytes.reset();

    auto before = TRY(settings_to_value(record));
    TRY_VOID(step(record));
    if (old_valid) {
        auto after = TRY(settings_to_value(record));
        if (after == before) return ok();
    }
    return replace_settings_file(dir, target, record, mode);
}

void sweep_stale_settings_temps() { sweep_stale_temp_files(settings_dir()); }

void save_window_placement(std::int32_t x, std::int32_t y, std::uint32_t width,
                           std::uint32_t height, bool maximized) {
    auto status = modify_settings([&](AppSettings& s) -> Result<void> {
        if (maximized) {
            s.window_maximized = true;
            return ok();
        }
        s.window_x = x;
        s.window_y = y;
        s.window_width = static_cast<double>(width);
        s.window_height = static_cast<double>(height);
        s.window_maximized = false;
        return ok();
    });
    if (!status) log_error("settings", status.error());
}

}  // namespace vistelo

/*
 * Turns the stored manifest into a checked package and a staged executable. download_update claims
 * the shared UpdateState, runs download_and_stage without holding the mutex, and publishes the
 * result under the mutex again. Bytes flow from the HTTPS stream through PartFile's buffer into a
 * part file, which gets its final name after its size and hash were checked. Progress goes two
 * ways: into UpdateState for readers of the state, and through the ProgressSink as events. Setting
 * state.cancel ends a running transfer at the next callback.
 */
#include "src/updater/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/text.h"
#include "shell/app_shell.h"
#include "src/context.h"
#include "src/updater.h"
#include "src/updater/package.h"

namespace vistelo {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWriteBuffer = 256 * 1024;
constexpr auto kProgressEvery = std::chrono::milliseconds(120);

// Hex digests may differ in letter case: "AB12" equals "ab12".
bool same_hash(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// A missing or unreadable file counts as 0 bytes, which makes the staging step below extract it.
std::uint64_t size_of(const fs::path& p) {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

// The part file behind a write buffer; removed unless kept.
class PartFile {
  public:
    explicit PartFile(fs::path path) : path_(std::move(path)) {}
    // Each early return of the download ends here, so a failed or cancelled transfer leaves no
    // part file and the next one starts from the beginning.
    ~PartFile() {
        if (fd_ >= 0) close(fd_);
        if (!kept_) unlink(path_.c_str());
    }
    Result<void> create() {
        fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) return fail(format_text("创建下载文件失败: {}", std::strerror(errno)));
        buffer_.reserve(kWriteBuffer);
        return ok();
    }
    Result<void> write(std::string_view bytes) {
        // Flushing first keeps the bytes in order. With 200 KiB buffered, a chunk of 100 KiB would
        // make 300, so the 200 are written and the 100 start a new buffer. A chunk of 256 KiB or
        // more finds the buffer empty here and goes straight to the file.
        if (buffer_.size() + bytes.size() > kWriteBuffer) TRY_VOID(flush());
        if (bytes.size() >= kWriteBuffer) return write_all(bytes);
        buffer_.append(bytes);
        return ok();
    }
    Result<void> flush() {
        auto r = write_all(buffer_);
        buffer_.clear();
        return r;
    }
    // Must run before the file is hashed or renamed: until then the last bytes may sit in the
    // buffer. The fsync puts the data on disk before the file gets its final name. Afterwards fd_
    // is -1, so the destructor does not close it again.
    Result<void> finish() {
        TRY_VOID(flush());
        if (fsync(fd_) != 0 || close(fd_) != 0) {
            fd_ = -1;
            return fail(format_text("写入下载文件失败: {}", std::strerror(errno)));
        }
        fd_ = -1;
        return ok();
    }
    void keep() { kept_ = true; }
    bool created() const { return fd_ >= 0; }

  private:
    // write may take fewer bytes than offered or be interrupted by a signal; the loop carries on
    // with the rest in both cases.
    Result<void> write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(format_text("写入下载文件失败: {}", std::strerror(errno)));
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return ok();
    }

    fs::path path_;
    int fd_ = -1;
    std::string buffer_;
    bool kept_ = false;
};

// Both numbers change under one lock, so a reader holding the mutex sees a matching pair.
void store_progress(UpdateState& state, std::uint64_t received, std::uint64_t total) {
    std::lock_guard lock(state.mutex);
    state.received = received;
    state.total = total;
}

// Downloads the package into update.zip after its size and hash were checked.
Result<std::uint64_t> fetch_package(const UpdateManifest& manifest, const fs::path& folder,
                                    const HttpsOptions& http, UpdateState& state,
                                    const ProgressSink& progress) {
    const fs::path part_path = folder / "update.zip.part";
    unlink(part_path.c_str());
    std::uint64_t total = manifest.size;
    std::uint64_t received = 0;
    progress("downloading", 0, total);
    auto last = std::chrono::steady_clock::now();
    PartFile part(part_path);

    HttpsStream stream;
    stream.on_response = [&](std::uint16_t status,
                             std::optional<std::uint64_t> length) -> Result<void> {
        if (status != 200) return fail(format_text("HTTP {}", status));
        if (length && *length > kMaxPackageBytes)
            return fail(format_text("下载内容超过上限（{} 字节）", kMaxPackageBytes));
        // The announced length replaces the manifest's size for the progress display; the check
        // after the transfer still uses the manifest's own number.
        if (length) total = *length;
        TRY_VOID(part.create());
        if (state.cancel) return fail("已取消");
        return ok();
    };
    stream.on_data = [&](std::string_view bytes) -> Result<void> {
        received += bytes.size();
        // Counted again here because the response may announce no length, or send more than it
        // announced.
        if (received > kMaxPackageBytes)
            return fail(format_text("下载内容超过上限（{} 字节）", kMaxPackageBytes));
        TRY_VOID(part.write(bytes));
        const auto now = std::chrono::steady_clock::now();
        // Reports come at most every 120 ms, except that reaching a known total is reported at
        // once, so the display does not stop short of the end. With total 0 the timer alone
        // decides.
        if ((total != 0 && received >= total) || now - last >= kProgressEvery) {
            last = now;
            store_progress(state, received, total);
            progress("downloading", received, total);
        }
        if (state.cancel) return fail("已取消");
        return ok();
    };
    TRY_VOID(https_stream(manifest.url, http, stream));
    if (!part.created()) TRY_VOID(part.create());
    TRY_VOID(part.finish());
    // A manifest size of 0 means that none is known; the hash then decides alone.
    if (manifest.size != 0 && manifest.size != received)
        return fail(format_text("更新包大小不符（期望 {}，实际 {}）", manifest.size, received));
    auto hash = TRY(sha256_file_hex(part_path));
    if (!same_hash(hash, trim_ascii(manifest.sha256)))
        return fail("更新包校验失败（SHA-256 不一致），已丢弃");
    const fs::path package = folder / "update.zip";
    unlink(package.c_str());
    if (rename(part_path.c_str(), package.c_str()) != 0)
        return fail(format_text("保存更新包失败: {}", std::strerror(errno)));
    // The part name no longer exists after the rename, so the destructor has nothing to remove.
    part.keep();
    return received;
}

bool holds_component_program(const fs::path& staging) {
    std::error_code ec;
    return fs::is_regular_file(staging / kComponentExeName, ec);
}

}  // namespace

nlohmann::ordered_json update_progress_json(std::string_view phase, std::uint64_t received,
                                            std::uint64_t total, std::string_view version) {
    // The clamp keeps the result at 100 when more arrives than announced: 50 of 200 gives 25, 300
    // of 200 gives 100. An unknown total gives 0 and avoids a division by zero.
    const std::uint64_t percent = total == 0 ? 0 : std::min(received, total) * 100 / total;
    return {{"phase", phase},
            {"received", received},
            {"total", total},
            {"percent", percent},
            {"version", version}};
}

Result<StagedPackage> download_and_stage(const UpdateManifest& manifest,
                                         const fs::path& update_folder, const HttpsOptions& http,
                                         UpdateState& state, const ProgressSink& progress) {
    // The version becomes one folder name: "2.0/b1" turns into "2.0_b1", so a slash in it creates
    // no further level.
    const fs::path folder = update_folder / sanitize_file_token(manifest.version);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(format_text("创建更新目录失败: {}", ec.message()));

    const fs::path package = folder / "update.zip";
    std::uint64_t size = 0;
    bool reused = false;
    if (fs::is_regular_file(package, ec)) {
        const std::uint64_t length = size_of(package);
        if (manifest.size == 0 || length == manifest.size) {
            // A size mismatch skips the costly hash. A hash that cannot be computed is no error
            // here; the package is simply downloaded again.
            auto hash = sha256_file_hex(package);
            if (hash && same_hash(*hash, trim_ascii(manifest.sha256))) {
                size = length;
                reused = true;
            }
        }
    }
    if (!reused) size = TRY(fetch_package(manifest, folder, http, state, progress));
    progress("verifying", size, size);

    const fs::path exe = folder / kExeName;
    const fs::path staging = folder / "plugin" / "ffmpeg";
    auto extract = [&]() -> Result<void> {
        auto staged = extract_update_package(staging, package, exe);
        if (!staged) {
            // A partly written executable must not stay, or the next run could take it for a
            // staged one by its size.
            unlink(exe.c_str());
            return fail(staged.error());
        }
        return ok();
    };
    // An executable already staged in this version's folder is kept when it has at least
    // kMinExeBytes and passes the ELF check. One that fails the check is deleted and extracted
    // once more; a second failure ends the staging.
    if (size_of(exe) <= kMinExeBytes - 1) TRY_VOID(extract());
    if (!check_elf_executable(exe)) {
        unlink(exe.c_str());
        TRY_VOID(extract());
        if (auto again = check_elf_executable(exe); !again) {
            unlink(exe.c_str());
            return fail(again.error());
        }
    }
    // apply_update looks for this program to decide whether to pass the component on, so a folder
    // without it is dropped.
    if (!holds_component_program(staging)) fs::remove_all(staging, ec);
    store_progress(state, size, size);
    progress("ready", size, size);
    return StagedPackage{exe, size};
}

Result<void> download_update(Context& ctx) {
    const UpdateConfig& config = update_config(ctx);
    if (installed_by_system(config.program)) return fail(kSystemInstalledNote);
    UpdateState& state = update_state(ctx);
    UpdateManifest manifest;
    {
        std::lock_guard lock(state.mutex);
        if (state.downloading) return fail("更新正在下载，请稍候");
        if (!state.manifest) return fail("请先检查更新");
        manifest = *state.manifest;
        // Set in the same locked section as the test above, so two calls at once cannot both
        // start. Clearing ready_exe makes apply_update refuse until this download has finished.
        state.downloading = true;
        state.ready_exe.reset();
        state.error.clear();
        state.received = 0;
        state.total = manifest.size;
    }
    // A cancel left from an earlier run would stop this one at its first response.
    state.cancel = false;
    auto* events = ctx.find<EventSink>();
    ProgressSink progress = [&](std::string_view phase, std::uint64_t received,
                                std::uint64_t total) {
        if (events)
            events->emit("", "update-progress",
                         update_progress_json(phase, received, total, manifest.version));
    };
    Result<StagedPackage> staged = fail("无法定位应用数据目录");
    // An exception must not skip the locked section below, or downloading would stay true and
    // later calls would be refused.
    try {
        auto folder = update_dir();
        if (folder)
            staged = download_and_stage(manifest, *folder, config.download, state, progress);
        else
            staged = fail(folder.error());
    } catch (const std::exception& e) {
        staged = fail(format_text("更新下载失败: {}", e.what()));
    }
    std::lock_guard lock(state.mutex);
    state.downloading = false;
    if (!staged) {
        state.ready_exe.reset();
        state.error = staged.error();
        return fail(staged.error());
    }
    state.ready_exe = staged->exe;
    state.received = state.total = staged->size;
    state.error.clear();
    return ok();
}

}  // namespace vistelo

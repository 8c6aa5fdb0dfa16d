// The update helper mode: a copy of the program, started with "--apply-update", that replaces
// the installed executable (and the decoding component) once the old process has ended, starts
// the new version and puts the old files back when the new one does not report its first frame.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "base/text.h"
#include "core/src/http/https_client.h"
#include "platform/detached_spawn.h"
#include "platform/process_wait.h"
#include "src/app.h"
#include "src/entry.h"
#include "src/updater.h"
#include "src/updater/failure.h"
#include "src/updater/package.h"
#include "src/updater/update_state.h"

namespace vistelo {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Stored as the reason of a "component" record, so the user reads it at the end of the note built
// for that kind.
constexpr const char* kComponentReason =
    "请到官网下载解码组件包，解压覆盖程序目录的 plugin/ffmpeg 即可恢复 PSD 等格式";

// Each field stays empty when its flag is absent or its value is refused. apply_update_main
// requires all but the two component paths.
struct HelperArgs {
    std::optional<std::uint32_t> pid;
    std::optional<fs::path> target, source, update_dir, component_source, component_target;
    std::optional<std::string> new_version;
};

// Collects the flags first and converts them afterwards, so the last of several equal flags wins.
// In {helper, "--apply-update", "--pid", "4242"} the scan passes over index 1, matches index 2,
// takes index 3 as the value and goes on at 4. Unknown arguments are ignored.
HelperArgs parse_helper_args(const std::vector<std::string>& args) {
    HelperArgs out;
    std::map<std::string, std::string> values;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!is_valid_utf8(a)) continue;
        static constexpr const char* kFlags[] = {
            "--pid",        "--target",           "--source",          "--new-version",
            "--update-dir", "--component-source", "--component-target"};
        for (const char* flag : kFlags) {
            if (a != flag) continue;
            // A flag takes the next argument whatever it looks like; at the very end it has none.
            if (i + 1 < args.size()) values[a] = args[++i];
            break;
        }
    }
    auto take = [&](const char* flag) -> std::optional<std::string> {
        auto it = values.find(flag);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
    if (auto pid = take("--pid")) out.pid = parse_restart_pid(*pid);
    if (auto v = take("--target")) out.target = *v;
    if (auto v = take("--source")) out.source = *v;
    if (auto v = take("--new-version"); v && is_valid_utf8(*v)) out.new_version = *v;
    if (auto v = take("--update-dir")) out.update_dir = *v;
    if (auto v = take("--component-source")) out.component_source = *v;
    if (auto v = take("--component-target")) out.component_target = *v;
    return out;
}

// apply.log: "[local time] message".
class ApplyLog {
  public:
    explicit ApplyLog(fs::path path) : path_(std::move(path)) {}
    // Opens the file anew for each message, so earlier lines are already written out if the helper
    // ends abruptly. A log that cannot be opened does not stop the update.
    void operator()(const std::string& message) const {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
        std::ofstream out(path_, std::ios::app | std::ios::binary);
        if (out) out << '[' << stamp << "] " << message << '\n';
    }

  private:
    fs::path path_;
};

std::string path_text(const fs::path& p) { return utf8_with_replacement(p.native()); }

// Looks at the entry itself, not at what a link points to: a dangling link counts as existing and
// is therefore moved aside like a real file.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Whether `inner` lies inside `outer`, compared component by component.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
    // Whole components are compared, so /u/upd2/x is not inside /u/upd although the text begins
    // the same. Equal paths are not inside each other either, because something of `inner` must be
    // left over.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break;  // a trailing "/"
        if (i == inner.end() || *i != *o) return false;
    }
    return i != inner.end();
}

Result<fs::path> canonical_of(const fs::path& p, const char* error) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    if (ec) return fail(format_text(error, ec.message()));
    return c;
}

// Changes nothing on disk and relies on the caller having checked that the five required values
// are present. It must pass before the ready marker is written, since that marker tells the old
// process that the helper has taken over.
Result<void> validate(const HelperArgs& a) {
    if (*a.pid == 0) return fail("pid 无效");
    struct stat st {};
    if (stat(a.target->c_str(), &st) != 0) return fail("目标程序不存在");
    if (!S_ISREG(st.st_mode) || access(a.target->c_str(), X_OK) != 0)
        return fail("目标不是可执行程序");
    if (!path_exists(*a.source)) return fail("新版本文件不存在");
    std::error_code ec;
    fs::path update = fs::canonical(*a.update_dir, ec);
    if (ec) update = *a.update_dir;
    // Resolving links and ".." first means that a source such as <update>/../x is judged by where
    // it really lies.
    const fs::path source = TRY(canonical_of(*a.source, "新版本路径无效：{}"));
    if (!lies_inside(source, update)) return fail("新版本文件不在更新目录内");
    if (ascii_lower(source.filename().string()) != kExeName) return fail("新版本文件名异常");
    if (a.component_source.has_value() != a.component_target.has_value())
        return fail("组件参数不成对");
    if (a.component_source) {
        const fs::path staged = TRY(canonical_of(*a.component_source, "组件暂存路径无效：{}"));
        if (!lies_inside(staged, update)) return fail("组件暂存不在更新目录内");
        if (!fs::is_directory(staged, ec) || !fs::is_regular_file(staged / kComponentExeName, ec))
            return fail("组件暂存缺少 ffmpeg");
        if (ascii_lower(a.component_target->filename().string()) != kComponentExeName)
            return fail("组件目标目录名异常");
        if (lies_inside(*a.component_target, *a.update_dir))
            return fail("组件目标不能在更新目录内");
        // The component folder itself may be missing, as on a first installation, but the folder
        // that receives it must exist.
        if (!fs::is_directory(a.component_target->parent_path(), ec))
            return fail("组件目标的程序目录不存在");
    }
    return ok();
}

// Retries every 100 ms for up to 30 seconds, whatever the error, and then reports the last one.
// The reason is saved at once because later calls may change errno.
Result<void> rename_with_retry(const fs::path& from, const fs::path& to) {
    const auto deadline = Clock::now() + seconds(30);
    for (;;) {
        if (rename(from.c_str(), to.c_str()) == 0) return ok();
        const std::string reason = std::strerror(errno);
        if (Clock::now() >= deadline) return fail(format_text("程序文件被占用（{}）", reason));
        std::this_thread::sleep_for(milliseconds(100));
    }
}

// Copies `from` to a fresh file beside `to` (mode 0755) and renames it over `to`.
Result<void> copy_executable(const fs::path& from, const fs::path& to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(std::strerror(errno));
    // The temporary file lies in the same folder as the target, which keeps the final rename
    // within one file system, so the target's name does not show a half-written program.
    std::string tmp = to.string() + ".new-XXXXXX";
    int out = mkostemp(tmp.data(), O_CLOEXEC);
    if (out < 0) {
        const std::string reason = std::strerror(errno);
        close(in);
        return fail(reason);
    }
    std::vector<char> buffer(256 * 1024);
    bool good = fchmod(out, 0755) == 0;
    std::string reason;
    while (good) {
        ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        // 0 is the end of the file and leaves `good` true; a negative count is a read error.
        if (n <= 0) {
            good = n == 0;
            break;
        }
        // write may take only part of the block, so the offset moves by what was accepted; an
        // interrupted call is repeated.
        for (ssize_t done = 0; good && done < n;) {
            ssize_t w = write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno != EINTR) good = false;
            if (w > 0) done += w;
        }
    }
    good = good && fsync(out) == 0;
    // Read before the closes below, which could overwrite errno. A failing close leaves the reason
    // empty, and the caller then gets "write failed".
    if (!good) reason = std::strerror(errno);
    good = close(out) == 0 && good;
    close(in);
    if (good && rename(tmp.c_str(), to.c_str()) != 0) {
        good = false;
        reason = std::strerror(errno);
    }
    if (!good) {
        unlink(tmp.c_str());
        return fail(reason.empty() ? std::string("write failed") : reason);
    }
    return ok();
}

// Also starts the old version again after a failure, since both live under the same path. The new
// session and the null streams detach it from the helper, which ends soon after.
Result<pid_t> spawn_new_version(const fs::path& exe) {
    platform::DetachedOptions options;
    options.working_dir = exe.parent_path();
    options.new_session = true;
    options.null_stdio = true;
    auto pid = platform::spawn_detached(exe, {exe.string()}, {}, options);
    if (!pid) return fail(format_text("启动程序失败：{}", pid.error()));
    return *pid;
}

Result<void> copy_dir_recursive(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return fail(ec.message());
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = to / it->path().filename();
        // Links to folders are copied as links, not entered, so a link pointing back up the tree
        // cannot cause endless recursion.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            TRY_VOID(copy_dir_recursive(it->path(), target));
        } else {
            fs::copy(it->path(), target,
                     fs::copy_options::overwrite_existing | fs::copy_options::copy_symlinks, ec);
            if (ec) return fail(ec.message());
        }
    }
    if (ec) return fail(ec.message());
    return ok();
}

// Moves the old folder aside, then puts the staged one in its place. The returned backup is empty
// when there was no old folder; otherwise the caller deletes it after success or hands it to
// rollback_component. On failure this method moves the old folder back itself.
Result<std::optional<fs::path>> swap_component_dir(const fs::path& staged, const fs::path& target) {
    std::optional<fs::path> backup;
    if (path_exists(target)) {
        backup = target.parent_path() / format_text("ffmpeg.old-{}", now_unix_millis());
        TRY_VOID(rename_with_retry(target, *backup));
    }
    // A rename fails across file systems, for example with the update folder and the program on
    // different disks; copying the tree is the fallback.
    if (rename(staged.c_str(), target.c_str()) != 0) {
        if (auto copied = copy_dir_recursive(staged, target); !copied) {
            std::error_code ec;
            // The half-copied tree has to go first, because rename cannot replace a folder that
            // still has content.
            fs::remove_all(target, ec);
            if (backup) rename(backup->c_str(), target.c_str());
            return fail(format_text("复制解码组件失败：{}", copied.error()));
        }
        std::error_code ec;
        fs::remove_all(staged, ec);
    }
    return backup;
}

// Without a backup nothing is deleted, so the target stays whatever it is. With one, the new file
// is removed, trying for up to 30 seconds, and a file that is already gone counts as removed.
void rollback_exe(const fs::path& target, const fs::path& backup) {
    if (!path_exists(backup)) return;
    const auto deadline = Clock::now() + seconds(30);
    while (unlink(target.c_str()) != 0 && errno != ENOENT && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(100));
    rename(backup.c_str(), target.c_str());
}

// The backup is empty when no component was swapped or none existed before; both leave the folder
// alone.
void rollback_component(const std::optional<fs::path>& target,
                        const std::optional<fs::path>& backup) {
    if (!target || !backup) return;
    std::error_code ec;
    fs::remove_all(*target, ec);
    rename(backup->c_str(), target->c_str());
}

// `ended`: the child ended (and was reaped) while we waited.
bool wait_ok_marker(const fs::path& marker, pid_t child, bool& ended) {
    const auto deadline = Clock::now() + seconds(30);
    for (;;) {
        if (path_exists(marker)) return true;
        if (!ended) ended = platform::child_has_ended(child);
        // Looks once more, because the marker may have appeared between the first test and the
        // child's end or the deadline.
        if (ended || Clock::now() >= deadline) return path_exists(marker);
        std::this_thread::sleep_for(milliseconds(200));
    }
}

// The version text as the new program names its marker: trimmed, one leading "v" dropped.
std::string marker_version(std::string_view v) {
    // " v2.1 " becomes "2.1", which gives the marker name ok-2.1.json.
    v = trim_ascii(v);
    if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
    return std::string(v);
}

}  // namespace

// Runs the replacement in a fixed order: check, announce, wait for the old process, swap the
// program, swap the component, start, wait for the new version's marker. Exit code 2 means that it
// gave up before touching the program, 1 that the update failed later and the program at the
// target path was started again, 0 that the new version reported in. The backups stay until that
// report, since both rollbacks need them.
int apply_update_main(const std::vector<std::string>& args) {
    const HelperArgs a = parse_helper_args(args);
    if (!a.pid || !a.target || !a.source || !a.new_version || !a.update_dir) return 2;
    const fs::path& update = *a.update_dir;
    const std::string& version = *a.new_version;
    std::error_code ec;
    fs::create_directories(update, ec);
    const ApplyLog log(update / "apply.log");
    log(format_text("start pid={} target={} source={} new={}", *a.pid, path_text(*a.target),
                    path_text(*a.source), version));

    if (auto valid = validate(a); !valid) {
        log(format_text("参数校验失败：{}", valid.error()));
        return 2;
    }
    // The same name that apply_update polls for, built from the pid it passed. Once it sees the
    // file, the old process regards the handover as done.
    const fs::path ready = update / format_text("helper-{}.ready", *a.pid);
    {
        std::ofstream out(ready, std::ios::binary | std::ios::trunc);
        out << "ready";
        out.flush();
        if (!out) {
            log(format_text("写 ready 标记失败：{}", std::strerror(errno)));
            return 2;
        }
    }
    // Nothing has been replaced yet, so a timeout leaves the installation as it was.
    if (!wait_process_exit(static_cast<pid_t>(*a.pid), 60)) {
        log("等待旧进程退出超时，放弃本次更新");
        return 2;
    }
    std::this_thread::sleep_for(milliseconds(250));

    const fs::path& target = *a.target;
    // For /opt/v/app this is /opt/v/app.old: beside the target, so that moving there and back is a
    // plain rename.
    const fs::path backup = target.parent_path() / (target.filename().string() + ".old");
    unlink(backup.c_str());
    Result<void> replaced = rename_with_retry(target, backup);
    if (replaced) {
        if (auto copied = copy_executable(*a.source, target); !copied) {
            // After this the old program is back under its own name, so the start below works
            // whichever of the two steps failed.
            rename(backup.c_str(), target.c_str());
            replaced = fail(format_text("写入新版本失败：{}", copied.error()));
        }
    }
    if (!replaced) {
        const std::string reason = format_text("替换程序失败：{}", replaced.error());
        log(reason);
        write_update_failure(update, version, reason, "exe");
        (void)spawn_new_version(target);
        return 1;
    }

    std::optional<fs::path> component_backup;
    if (a.component_source) {
        auto swapped = swap_component_dir(*a.component_source, *a.component_target);
        // A failed component does not undo the program update; the record merely tells the user
        // how to restore it.
        if (!swapped) {
            log(format_text("解码组件替换失败（程序更新继续）：{}", swapped.error()));
            write_update_failure(update, version, kComponentReason, "component");
        } else {
            component_backup = *swapped;
            log("解码组件已更新");
        }
    }

    log("文件已替换，启动新版本");
    const fs::path marker =
        update / ("ok-" + sanitize_file_token(marker_version(version)) + ".json");
    // A marker left from an earlier start of this version would confirm the new one before it has
    // run, so it goes before the spawn.
    unlink(marker.c_str());
    auto child = spawn_new_version(target);
    if (!child) {
        log(format_text("启动新版本失败：{}", child.error()));
        rollback_exe(target, backup);
        // The component goes back together with the program, so an old program is not left with a
        // newer component.
        rollback_component(a.component_target, component_backup);
        write_update_failure(update, version, "新版启动失败，已回滚", "exe");
        (void)spawn_new_version(target);
        return 1;
    }
    bool ended = false;
    if (wait_ok_marker(marker, *child, ended)) {
        unlink(marker.c_str());
        unlink(backup.c_str());
        if (component_backup) fs::remove_all(*component_backup, ec);
        log("更新成功");
        return 0;
    }
    log("新版未在超时内上报首帧（或实际版本与清单不一致），回滚");
    // A child that has ended was already reaped and its pid may belong to another process by now,
    // so only a running one is killed. This comes before the rollback, so the new version no
    // longer runs while its files are exchanged.
    if (!ended) platform::kill_child(*child);
    rollback_exe(target, backup);
    rollback_component(a.component_target, component_backup);
    unlink(marker.c_str());
    // Uses the same file name as a component record of this version and replaces it, so the user
    // is told of the rollback.
    write_update_failure(update, version, "新版启动失败或版本与更新包不一致，已回滚", "exe");
    (void)spawn_new_version(target);
    return 1;
}

}  // namespace vistelo

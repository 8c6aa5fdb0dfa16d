/*
 * Checks whether a staged update may be installed here, then starts a detached helper that does
 * the installing. apply_update copies the manifest and the staged path out of UpdateState under
 * its mutex and works on those copies from there on. The helper is copied and started once the
 * checks of the program's folder and location have passed. The handover runs through a marker
 * file: success means that the helper wrote it, not that a file has been replaced. The caller
 * still has to end this process, because the helper waits for its pid before it touches the
 * program.
 */
#include "src/updater/apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "base/text.h"
#include "platform/detached_spawn.h"
#include "platform/known_folders.h"
#include "platform/process_wait.h"
#include "shell/app_shell.h"
#include "src/context.h"
#include "src/main_window.h"
#include "src/updater.h"
#include "src/updater/package.h"
#include "src/updater/update_state.h"

namespace vistelo {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// An empty or relative TMPDIR falls back to /tmp, since the result serves as a prefix for absolute
// program paths.
fs::path temp_folder() {
    auto dir = platform::env_var("TMPDIR");
    return dir && !dir->empty() && (*dir)[0] == '/' ? fs::path(*dir) : fs::path("/tmp");
}

// The window's geometry is read on the main thread, where the window lives.
void save_placement_on_main(Context& ctx) {
    auto* main_thread = ctx.find<MainThread>();
    if (!main_thread) return;
    // Shared with the posted task, so a task that runs after the wait below has ended still finds
    // a live promise.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    if (!main_thread->post([&ctx, done] {
            save_main_window_placement(ctx);
            done->set_value();
        }))
        return;
    // A busy main thread costs at most two seconds; the update then goes on without confirmation
    // that the placement was saved.
    future.wait_for(std::chrono::seconds(2));
}

Result<void> copy_program(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(ec.message());
    fs::permissions(to, fs::perms(0755), ec);
    if (ec) return fail(ec.message());
    return ok();
}

}  // namespace

Result<void> probe_exe_dir_writable(const fs::path& program) {
    const fs::path dir = program.parent_path();
    if (dir.empty()) return fail("无法获取程序所在目录");
    const fs::path probe = dir / format_text(".vistelo_update_probe_{}", now_unix_millis());
    // O_EXCL makes the probe fail rather than open a file that is already there. Creating a real
    // file also notices a read-only mount, which permission bits do not show.
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(format_text("程序目录不可写，无法自动更新（{}）。请前往官网下载完整包",
                                std::strerror(errno)));
    close(fd);
    unlink(probe.c_str());
    return ok();
}

Result<void> refuse_portable_zip_run(const fs::path& program, const fs::path& temp_dir) {
    std::string temp = temp_dir.string();
    while (!temp.empty() && temp.back() == '/') temp.pop_back();
    // The prefix ends in exactly one slash, so with /tmp the program /tmp/x/app is refused while
    // /tmpfiles/app is not.
    temp += '/';
    const std::string& exe = program.native();
    if (exe.starts_with(temp) || exe.find(".zip/") != std::string::npos)
        return fail("当前程序在临时目录或压缩包内运行，请先解压到文件夹再更新");
    return ok();
}

Result<void> apply_update(Context& ctx) {
    const UpdateConfig& config = update_config(ctx);
    UpdateState& state = update_state(ctx);
    UpdateManifest manifest;
    fs::path ready;
    {
        std::lock_guard lock(state.mutex);
        if (!state.manifest) return fail("请先检查更新");
        if (!state.ready_exe) return fail("更新包尚未下载完成");
        manifest = *state.manifest;
        ready = *state.ready_exe;
    }
    if (!path_exists(ready)) return fail("更新文件不存在，请重新下载");
    if (config.program.empty() || config.helper.empty())
        return fail(format_text("获取程序路径失败: {}", "/proc/self/exe"));
    if (installed_by_system(config.program)) return fail(kSystemInstalledNote);
    TRY_VOID(probe_exe_dir_writable(config.program));
    TRY_VOID(refuse_portable_zip_run(config.program, temp_folder()));
    save_placement_on_main(ctx);

    const fs::path staging = ready.parent_path() / "plugin" / "ffmpeg";
    const bool component = path_exists(staging / kComponentExeName);
    const fs::path component_target = config.program.parent_path() / "plugin" / "ffmpeg";

    const fs::path dir = TRY(update_dir());
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(format_text("创建更新目录失败: {}", ec.message()));
    // The helper runs from this copy in the update folder, so renaming the installed program does
    // not touch the file it runs from.
    const fs::path helper = dir / format_text("apply-{}-{}.helper", config.pid, now_unix_millis());
    if (auto copied = copy_program(config.helper, helper); !copied)
        return fail(format_text("准备更新助手失败: {}", copied.error()));
    const fs::path marker = dir / format_text("helper-{}.ready", config.pid);
    // Pids are reused, and a marker left under the same pid would pass for the new helper's
    // answer. It must go before the spawn, or the helper's own marker could be deleted.
    unlink(marker.c_str());

    std::vector<std::string> args = {
        helper.string(), "--apply-update",        "--pid",        std::to_string(config.pid),
        "--target",      config.program.string(), "--source",     ready.string(),
        "--new-version", manifest.version,        "--update-dir", dir.string()};
    if (component) {
        // The helper refuses either of these flags without the other.
        args.insert(args.end(), {"--component-source", staging.string(), "--component-target",
                                 component_target.string()});
    }
    platform::DetachedOptions options;
    options.new_session = true;
    options.null_stdio = true;
    auto child = platform::spawn_detached(helper, args, {}, options);
    if (!child) {
        unlink(helper.c_str());
        return fail(format_text("启动更新助手失败: {}", child.error()));
    }
    const auto deadline = Clock::now() + std::chrono::seconds(8);
    for (;;) {
        // The helper writes the marker after it has checked its arguments, so a rejected argument
        // shows up below as an early exit, not as a timeout.
        if (path_exists(marker)) return ok();
        int code = 0;
        if (platform::child_has_ended(*child, &code)) {
            unlink(helper.c_str());
            return fail(format_text("更新助手提前退出（exit code: {}）", code));
        }
        if (Clock::now() >= deadline) {
            // Killed before the failure is reported, so that a slow helper does not go on to
            // replace the program later.
            platform::kill_child(*child);
            unlink(helper.c_str());
            return fail("更新助手启动超时");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace vistelo

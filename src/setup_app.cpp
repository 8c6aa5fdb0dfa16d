/*
 * Carries the program from a hidden window to a running one. setup_app works through its steps in
 * order: settings are read first, then file logging is switched, so the diagnosis line logged
 * later falls under the user's choice. gather_startup_facts collects folders and plug-ins into a
 * plain struct, and startup_diagnosis_line turns that struct into text without looking anything
 * up. The window steps are skipped when there is no main window, while the other steps still run.
 * Work that comes later goes through callbacks and a detached thread; the callbacks hold the
 * context by reference, so it has to outlive them.
 */
#include "src/setup_app.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include "base/logger.h"
#include "base/text.h"
#include "core/src/format_converter/prune.h"
#include "core/src/image_loader/components.h"
#include "core/src/image_loader/external_decode.h"
#include "core/src/plugin_locations.h"
#include "platform/known_folders.h"
#include "shell/app_shell.h"
#include "src/app_hosts.h"
#include "src/autostart.h"
#include "src/capture.h"
#include "src/context.h"
#include "src/first_picture.h"
#include "src/launch_intent.h"
#include "src/logging_switch.h"
#include "src/main_window.h"
#include "src/ocr_plugin.h"
#include "src/prerender.h"
#include "src/settings/store.h"
#include "src/single_instance.h"
#include "src/system_hooks.h"
#include "src/test_hooks.h"
#include "src/tray_menu.h"
#include "src/updater.h"
#include "src/watchdog.h"
#include "src/window_bgcolor.h"
#include "src/window_placement.h"

namespace vistelo {

namespace {

// Both limits are compared with a strict "greater than", so a file exactly 604,800 seconds old
// stays until a later run.
constexpr std::time_t kOldFileSecs = 7 * 24 * 3600;
constexpr std::time_t kOldFolderSecs = 30 * 24 * 3600;

// substr cuts its count to what is there, so a text shorter than the prefix compares unequal
// instead of throwing.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The size test has to come first: the unsigned subtraction would wrap for a short text and substr
// would throw.
bool ends_with(std::string_view s, std::string_view e) {
    return s.size() >= e.size() && s.substr(s.size() - e.size()) == e;
}

// The update machine's own leftovers; nothing else in the folder is ever deleted for its age.
bool is_update_leftover(std::string_view name) {
    // Most patterns need both ends to match: "apply-3.helper" counts as a leftover, "apply-3.json"
    // does not. The probe files go by their prefix alone and partial downloads by their suffix
    // alone.
    return (starts_with(name, "apply-") && ends_with(name, ".helper")) ||
           (starts_with(name, "ok-") && ends_with(name, ".json")) ||
           (starts_with(name, "failed-") && ends_with(name, ".json")) ||
           (starts_with(name, "helper-") && ends_with(name, ".ready")) ||
           starts_with(name, ".vistelo_update_probe_") || ends_with(name, ".part");
}

std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

}  // namespace

void tidy_update_folder(const std::filesystem::path& folder, std::time_t now) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    // A folder that does not exist or cannot be read ends up here, with nothing to tidy.
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        const auto& path = it->path();
        struct stat st {};
        // lstat looks at a link itself, not at its target, so a link to a folder is judged as a
        // file and by its own date. Skipping future dates keeps the age below from being negative.
        if (lstat(path.c_str(), &st) != 0 || st.st_mtime > now) continue;
        const std::time_t age = now - st.st_mtime;
        // Removal failures get their own error code, because the loop tests ec to decide whether
        // the listing can go on.
        std::error_code gone;
        if (S_ISDIR(st.st_mode)) {
            // A folder needs no matching name, only the age. Its date changes when entries
            // directly inside it are added or removed, not when a file deeper down is written.
            if (age > kOldFolderSecs) std::filesystem::remove_all(path, gone);
        } else if (age > kOldFileSecs && is_update_leftover(path.filename().native())) {
            std::filesystem::remove(path, gone);
        }
    }
}

StartupFacts gather_startup_facts() {
    StartupFacts f;
    Locations loc = current_locations();
    if (auto exe = platform::exe_path()) f.exe = path_text(*exe);
    f.installed = is_installed(loc);
    for (const auto& root : plugin_base_dirs(loc)) f.roots.push_back(path_text(root));
    // A component without a folder keeps its name with empty folder and label;
    // startup_diagnosis_line tests the empty folder to report it as missing.
    auto place = [&](const char* name, const ComponentStatus& status) {
        StartupFacts::Place p{name, "", ""};
        if (status.dir) {
            p.folder = path_text(*status.dir);
            // A system copy is labelled here directly and plugin_location_label is not asked.
            p.label = status.system_copy ? "other" : plugin_location_label(loc, *status.dir);
        }
        return p;
    };
    f.components.push_back(place(kFfmpegId, ffmpeg_component_status()));
    f.components.push_back(place(kRawPluginId, raw_component_status()));
    for (const auto& plugin : scan_ocr_plugins())
        f.ocr_plugins.push_back({plugin.descriptor.id, path_text(plugin.folder),
                                 plugin_location_label(loc, plugin.folder)});
    f.autostart = read_autostart_entry();
    return f;
}

// Works from the facts alone, so it can be checked with made-up ones. A missing component reads
// like "raw_plugin=未找到", a found one like "ffmpeg=/a/ff [user]".
std::string startup_diagnosis_line(const StartupFacts& f) {
    auto found = [](const StartupFacts::Place& p) {
        return format_text("{}={} [{}]", p.name, p.folder, p.label);
    };
    std::vector<std::string> parts;
    for (const auto& c : f.components)
        parts.push_back(c.folder.empty() ? format_text("{}=未找到", c.name) : found(c));
    // The ocr(...) part appears only when there is at least one plug-in, unlike the components,
    // which are reported even when missing.
    if (!f.ocr_plugins.empty()) {
        std::vector<std::string> ocr;
        for (const auto& p : f.ocr_plugins) ocr.push_back(found(p));
        parts.push_back(format_text("ocr({})", join_text(ocr, " , ")));
    }
    std::string line = format_text("exe={} 布局={} 搜索根=[{}] 组件: {}", f.exe.value_or("(未知)"),
                                   f.installed ? "安装版" : "便携版", join_text(f.roots, " | "),
                                   join_text(parts, ", "));
    std::string autostart =
        f.autostart ? format_text("开机启动=开 [{}]", *f.autostart) : std::string("开机启动=关");
    return format_text("{} | {}", line, autostart);
}

namespace {

// NaN must be tested first, since it fails both range comparisons and would reach the cast, which
// is undefined for it. Examples: 3e9 gives 2147483647, and -7.9 gives -7.
std::int32_t saturate_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= double(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (v >= double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

}  // namespace

void restore_window_geometry(Window& window, const AppSettings& s, MainWindowState& state) {
    const WindowPlacement placed =
        restored_placement(s, window.available_monitors(), window.primary_monitor());
    // Size and position are applied only when the placement has them; otherwise the window keeps
    // what it was created with. A refusal by the window is ignored.
    if (placed.size) (void)window.set_size(*placed.size, Unit::physical);
    if (placed.position) (void)window.set_position(*placed.position, Unit::physical);
    // Only a note for the first showing; the window is not maximised here, and the flag is not
    // cleared when no maximising is wanted.
    if (placed.maximize) state.maximize_on_first_show = true;
}

Result<void> set_window_position(Window& window, double x, double y) {
    return window.set_position(Position{saturate_i32(x), saturate_i32(y)}, Unit::physical);
}

void start_conversion_cache_prune() {
    // Nobody waits for the thread, so its function captures nothing that could go away before it
    // ends.
    std::thread([] { prune_cache_at_start(now_secs()); }).detach();
}

std::uint32_t largest_monitor_long_edge(const Window& window) {
    return largest_long_edge(window.available_monitors());
}

void setup_app(Context& ctx, const std::vector<std::string>& args) {
    // One listing of the settings folder: what earlier runs killed mid-write left there.
    sweep_stale_settings_temps();
    // This copy serves the logging switch, the background colour, the geometry and the zoom test
    // below.
    AppSettings settings = load_settings();
    switch_file_logging(is_on(settings.logging_enabled));

    if (auto dir = update_dir()) tidy_update_folder(*dir, std::time(nullptr));

    // The scan runs even when the line is not written: it is what finds the plug-ins.
    std::string diagnosis = startup_diagnosis_line(gather_startup_facts());
    // Must come after switch_file_logging, or the line would be written under the previous logging
    // state.
    log_info("startup", diagnosis);

    if (is_on(load_settings().tray_on_close))
        if (auto built = build_tray(ctx); !built)
            log_error("tray", format_text("建托盘失败: {}", built.error()));

    start_conversion_cache_prune();
    start_watchdogs(make_watchdog_host(ctx));
    run_test_hooks(ctx);

    auto& state = main_window_state(ctx);
    Window* main = main_window(ctx);
    // The page's background, which the window's own first picture is painted on; until the page
    // has reported its own, the light theme's that a first run shows.
    Rgba background{0xF5, 0xF3, 0xFA, 255};
    if (main) {
        if (auto handle = main->native_handle()) state.main_hwnd = handle;
        // The default colour is replaced only when the stored text yields a colour, so the window
        // and its first picture use the same one.
        if (settings.ui_bg_color)
            if (auto color = apply_window_bgcolor(*settings.ui_bg_color)) {
                main->set_background_color(*color);
                background = *color;
            }
        (void)main->set_title(format_text("{} v{}", "秀览Vistelo", VISTELO_VERSION));
        // Comes before inner_size and scale_factor are read for the launch picture, so that those
        // can reflect the restored window.
        restore_window_geometry(*main, settings, state);
    }

    start_first_frame_fallback(ctx);

    // A viewer that opens at 1:1 does not show the fitted picture the window would paint.
    const bool paint_first = main && settings.default_zoom.value_or("fit") != "100";
    if (auto path = store_startup_intent(args)) {
        // Stays an empty function unless the launch picture is to be painted first. The lambda
        // copies the background, because the local variable is gone once setup_app has returned.
        std::function<void(const DisplayResult&)> ready;
        if (paint_first)
            ready = [&ctx, background](const DisplayResult& shown) {
                paint_launch_picture(ctx, shown.path, background);
            };
        // Without a main window the monitor edge goes in as 0. This bound stays in force when the
        // viewer opens at 1:1 or the window gives no inner size.
        LaunchBound bound{viewer_display_bound(main ? largest_monitor_long_edge(*main) : 0)};
        // A viewer that fits the picture asks for it at the size of the box it fits it into.
        if (paint_first)
            if (auto inner = main->inner_size()) {
                // The frame is the space around the picture on its four sides; without a readable
                // record the first-run values stand in.
                const ViewerFrame frame =
                    read_viewer_frame(viewer_frame_file()).value_or(kFirstRunViewerFrame);
                bound = launch_bound(bound.long_edge, *inner, main->scale_factor(), frame.top,
                                     frame.right, frame.bottom, frame.left);
            }
        spawn_launch_prerender(*path, bound, ready);
    }

    // Later launches arrive on the single instance's thread; the window work is the main thread's.
    on_second_launch([&ctx](SecondLaunch launch) {
        // The launch is moved into the posted task, so it does not depend on the listener's thread
        // any more. Without a MainThread in the context the launch is dropped.
        if (auto* main_thread = ctx.find<MainThread>())
            (void)main_thread->post([&ctx, launch = std::move(launch)] {
                on_second_instance(ctx, launch.args, launch.cwd);
            });
    });

    // Shortcuts that could not be bound are named in one log entry; start-up itself does not fail
    // over them.
    auto failed = register_capture_shortcuts(ctx);
    if (!failed.empty())
        log_error("capture", format_text("以下抓屏快捷键未能绑定：{}", join_text(failed, "、")));
}

}  // namespace vistelo

// The start-up hook's steps: the update-folder tidy, the diagnosis line, the geometry restore, and
// the hook as a whole over a fake shell.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <chrono>
#include <limits>
#include <thread>

#include "base/logger.h"
#include "src/app_hosts.h"
#include "src/context.h"
#include "src/launch_intent.h"
#include "src/main_window.h"
#include "src/settings/store.h"
#include "src/setup_app.h"
#include "src/updater.h"
#include "tests/fakes/fake_app_shell.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// A fixed clock makes the ages in the table exact to the second.
constexpr std::time_t kNow = 1'750'000'000;
constexpr std::time_t kDay = 24 * 3600;

// lutimes changes the time of a link itself, where utimes would change its target. The ASSERT
// leaves only this helper, not the calling test.
void set_mtime(const fs::path& p, std::time_t t) {
    struct timeval times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(lutimes(p.c_str(), times), 0) << p;
}

TEST(TidyUpdateFolder, RemovesOnlyOldLeftoversAndOldFolders) {
    TempHome home;
    fs::path dir = home.root() / "update";
    // `age` counts seconds back from kNow, so a negative one lies in the future; `kept` is the
    // expected result. Known file names go once they are older than 7 days: 604,801 seconds is
    // removed, 604,800 stays. Folders go by age whatever their name, 31 days removed and 29 kept,
    // and unknown file names stay at any age.
    struct Entry {
        const char* name;
        bool folder;
        std::time_t age;
        bool kept;
    } entries[] = {
        {"ok-1.15.4.json", false, 8 * kDay, false},
        {"ok-1.15.5.json", false, 0, true},
        {"notes.txt", false, 365 * kDay, true},
        {"old-download", true, 31 * kDay, false},
        {"fresh-folder", true, 29 * kDay, true},
        {"apply-1.2.helper", false, 7 * kDay + 1, false},
        {"apply-1.2.helper.bak", false, 30 * kDay, true},
        {"failed-1.json", false, 8 * kDay, false},
        {"helper-9.ready", false, 8 * kDay, false},
        {".vistelo_update_probe_42", false, 8 * kDay, false},
        {"package.zip.part", false, 8 * kDay, false},
        {"exactly-seven.part", false, 7 * kDay, true},  // not older than 7 days
        {"OK-1.0.JSON", false, 8 * kDay, true},         // names compare case-sensitively
        {"future.part", false, -kDay, true},
    };
    for (const auto& e : entries) {
        fs::path p = dir / e.name;
        if (e.folder) {
            write_file(p / "inner.bin", "x");
            set_mtime(p / "inner.bin", kNow - e.age);
        } else {
            write_file(p, "x");
        }
        // Set last, because creating inner.bin updates the folder's own modification time.
        set_mtime(p, kNow - e.age);
    }
    // A link to an old folder is an entry like a file, not a folder to empty.
    fs::create_directories(home.root() / "elsewhere");
    write_file(home.root() / "elsewhere" / "keep.bin", "x");
    // The name ends in .part and the link is 40 days old, so it is due for removal. Following it
    // would delete keep.bin outside the update folder.
    fs::create_directory_symlink(home.root() / "elsewhere", dir / "link.part");
    set_mtime(dir / "link.part", kNow - 40 * kDay);

    tidy_update_folder(dir, kNow);
    // symlink_status judges each entry itself, without following links.
    for (const auto& e : entries)
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / e.name)), e.kept) << e.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link.part")));
    EXPECT_TRUE(fs::exists(home.root() / "elsewhere" / "keep.bin"));

    tidy_update_folder(home.root() / "missing", kNow);  // nothing to list: nothing happens
}

// The line is compared whole, as it is read by people in the log. An empty path prints as 未找到 (not
// found), a found one is followed by its source in brackets, and the autostart command keeps its
// own quotes.
TEST(StartupDiagnosis, LineNamesExeLayoutRootsComponentsAndAutostart) {
    StartupFacts f;
    f.exe = "/opt/vistelo/vistelo";
    f.installed = true;
    f.roots = {"/opt/vistelo", "/home/u/.config/Vistelo"};
    f.components = {{"ffmpeg", "/opt/vistelo/plugin/ffmpeg", "exe"}, {"raw_plugin", "", ""}};
    f.autostart = "\"/opt/vistelo/vistelo\"";
    EXPECT_EQ(startup_diagnosis_line(f),
              "exe=/opt/vistelo/vistelo 布局=安装版 搜索根=[/opt/vistelo | "
              "/home/u/.config/Vistelo] 组件: "
              "ffmpeg=/opt/vistelo/plugin/ffmpeg [exe], raw_plugin=未找到 | 开机启动=开 "
              "[\"/opt/vistelo/vistelo\"]");

    // Facts left unset have their own wording: unknown exe, portable layout, autostart off.
    StartupFacts none;
    none.roots = {"/x"};
    none.components = {{"ffmpeg", "", ""}, {"raw_plugin", "", ""}};
    EXPECT_EQ(
        startup_diagnosis_line(none),
        "exe=(未知) 布局=便携版 搜索根=[/x] 组件: ffmpeg=未找到, raw_plugin=未找到 | 开机启动=关");

    // The ocr(...) group appears only when there are plugins. Its entries are joined by " , " with
    // a space before the comma, unlike the ", " between components.
    none.ocr_plugins = {{"paddle", "/x/plugin/paddle", "exe"},
                        {"rapid", "/u/plugin/rapid", "user"}};
    EXPECT_EQ(startup_diagnosis_line(none),
              "exe=(未知) 布局=便携版 搜索根=[/x] 组件: ffmpeg=未找到, raw_plugin=未找到, "
              "ocr(paddle=/x/plugin/paddle [exe] , rapid=/u/plugin/rapid [user]) | 开机启动=关");
}

// Uses the real surroundings of the test process, so it checks names, order and presence but not
// whether a component was found.
TEST(StartupDiagnosis, GatheredFactsListBothComponentsInOrder) {
    StartupFacts f = gather_startup_facts();
    ASSERT_EQ(f.components.size(), 2u);
    EXPECT_EQ(f.components[0].name, "ffmpeg");
    EXPECT_EQ(f.components[1].name, "raw_plugin");
    EXPECT_TRUE(f.exe.has_value());
    EXPECT_FALSE(f.roots.empty());
}

// Models a panel along the top edge: monitor(0, 0, 1920, 1080, true) has a work area of 1920 x
// 1040 starting at (0, 40).
Monitor monitor(int x, int y, unsigned w, unsigned h, bool primary, unsigned panel = 40) {
    Monitor m;
    m.position = {x, y};
    m.size = {w, h};
    m.work_position = {x, y + int(panel)};
    m.work_size = {w, h - panel};
    m.primary = primary;
    return m;
}

TEST(RestoreWindowGeometry, PlacesTheWindowWhollyOnOneMonitor) {
    // At (1200, -50) a 1000 wide window would end at 2200, so x is pulled back to 1920 - 1000 =
    // 920 and y to 0; the limits are those of the full monitor, not of the work area. A centre on
    // no monitor lands on the one at the origin, at (920, 380). A window covering its monitor in
    // both directions gets the work area and is maximised on first show; 2500 x 700 is only cut to
    // 1920 wide.
    struct Case {
        const char* what;
        std::optional<double> w, h;
        std::optional<int> x, y;
        bool maximized;
        std::optional<Position> at;  // none: not moved
        std::optional<Size> size;    // none: not resized
        bool max_on_show;
    } cases[] = {
        {"fits on the second monitor", 1000, 700, 2000, 100, false, Position{2000, 100},
         Size{1000, 700}, false},
        {"hangs off the right edge", 1000, 700, 1200, -50, false, Position{920, 0}, Size{1000, 700},
         false},
        {"centre on a detached monitor", 1000, 700, 9000, 9000, false, Position{920, 380},
         Size{1000, 700}, false},
        {"larger than its monitor in one way", 2500, 700, 0, 0, false, Position{0, 0},
         Size{1920, 700}, false},
        {"covers the whole monitor", 1920, 1080, 0, 0, false, Position{0, 40}, Size{1920, 1040},
         true},
        {"too narrow", 399, 700, 10, 10, false, std::nullopt, std::nullopt, false},
        {"too low", 1000, 299, 10, 10, false, std::nullopt, std::nullopt, false},
        {"position missing", 1000, 700, std::nullopt, 10, false, std::nullopt, std::nullopt, false},
        {"maximised, nothing else", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true,
         Position{0, 40}, Size{1920, 1040}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakes::FakeWindow w("main");
        w.monitors = {monitor(0, 0, 1920, 1080, true), monitor(1920, 0, 2560, 1440, false)};
        // Start values that no case expects, so an unchanged window can be told from one that was
        // moved or resized.
        w.position = {-1, -1};
        w.size = {1, 1};
        AppSettings s;
        s.window_width = c.w;
        s.window_height = c.h;
        s.window_x = c.x;
        s.window_y = c.y;
        s.window_maximized = c.maximized;
        MainWindowState state;
        restore_window_geometry(w, s, state);
        EXPECT_EQ(state.maximize_on_first_show.load(), c.max_on_show);
        if (c.at) {
            EXPECT_EQ(w.position.x, c.at->x);
            EXPECT_EQ(w.position.y, c.at->y);
        } else {
            EXPECT_EQ(w.position.x, -1);
        }
        if (c.size) {
            EXPECT_EQ(w.size.width, c.size->width);
            EXPECT_EQ(w.size.height, c.size->height);
        } else {
            EXPECT_EQ(w.size.width, 1u);
        }
    }
}

// Without a monitor there is nothing to fit a sound placement to, so the window gets no call at
// all. The maximise flag does not depend on monitors and is still passed on.
TEST(RestoreWindowGeometry, NoMonitorsLeavesTheWindowUnlessMaximised) {
    fakes::FakeWindow w("main");
    AppSettings s;
    s.window_width = 1000;
    s.window_height = 700;
    s.window_x = 5;
    s.window_y = 5;
    MainWindowState state;
    restore_window_geometry(w, s, state);
    EXPECT_TRUE(w.calls.empty());
    s.window_maximized = true;
    restore_window_geometry(w, s, state);
    EXPECT_TRUE(state.maximize_on_first_show);
}

// Fractions are cut toward zero, NaN becomes 0, and values out of range stop at the nearest limit:
// 3e10 gives 2147483647. Converting such doubles to int without these checks is undefined
// behaviour in C++.
TEST(SetWindowPosition, MovesInWholePhysicalPixelsWithinTheI32Range) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double x, y;
        Position at;
    } cases[] = {
        {10, -20, {10, -20}},
        {10.9, -20.9, {10, -20}},  // toward zero
        {kNaN, 5, {0, 5}},
        {3e10, -3e10, {2147483647, -2147483647 - 1}},
        {kInf, -kInf, {2147483647, -2147483647 - 1}},
    };
    for (const auto& c : cases) {
        fakes::FakeWindow w("toast");
        w.scale = 2.0;  // physical pixels are not scaled again
        ASSERT_TRUE(set_window_position(w, c.x, c.y));
        EXPECT_EQ(w.position.x, c.at.x) << c.x;
        EXPECT_EQ(w.position.y, c.at.y) << c.y;
    }
    // An error from the window reaches the caller with its text unchanged.
    fakes::FakeWindow gone("capture");
    gone.errors["set_position"] = "the main loop is gone";
    auto moved = set_window_position(gone, 1, 2);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "the main loop is gone");
}

// The whole hook over a fake shell. It starts threads that live as long as the process, so the
// context and the shell it uses are never destroyed.
TEST(SetupApp, PreparesWindowLogTrayIntentAndMarkerTidy) {
    // Static, so the home lives on after the test for the threads that the hook starts.
    static TempHome home;
    set_log_dir_provider([dir = home.root() / "logs"] { return dir; });
    // The settings have to be on disk before setup_app runs, as logging, background and the
    // maximised state are expected to come from them.
    ASSERT_TRUE(modify_settings([](AppSettings& s) -> Result<void> {
        s.logging_enabled = true;
        s.tray_on_close = true;
        s.ui_bg_color = "rgb(10, 20, 30)";
        s.window_maximized = true;
        return ok();
    }));
    fs::path old_marker = *update_dir() / "ok-1.0.0.json";
    write_file(old_marker, "{}");
    // Aged by the real clock and not kNow, since setup_app is given no time to work with.
    set_mtime(old_marker, std::time(nullptr) - 8 * kDay);
    fs::path image = home.root() / "a.jpg";
    write_file(image, "not really a picture");

    auto* ctx = new Context;
    auto* shell = new fakes::FakeAppShell;
    install_shell_services(*ctx, *shell);
    auto& main = shell->windows.add("main");
    main.handle = 0x4a00007;
    main.monitors = {monitor(0, 0, 1920, 1080, true)};
    auto tray = std::make_shared<fakes::FakeTray>();
    // Makes building the tray fail, so the test shows that the hook logs this and still finishes
    // its other steps.
    tray->build_error = "系统托盘不可用：会话总线上没有 StatusNotifierWatcher";
    ctx->put<Tray>(tray);
    // Empties the slot, which is shared by the process, so that the intent taken below can only
    // come from this start.
    launch_intent_slot().take();

    setup_app(*ctx, {"vistelo", image.string()});

    EXPECT_EQ(main.title(), "秀览Vistelo v1.15.5");
    ASSERT_TRUE(main.background);
    EXPECT_EQ(main.background->r, 10);
    EXPECT_EQ(main.background->b, 30);
    EXPECT_EQ(main_window_state(*ctx).main_hwnd.load(), 0x4a00007u);
    EXPECT_TRUE(main_window_state(*ctx).maximize_on_first_show);
    // The work area of the single monitor: 1080 less the 40 pixel panel leaves 1040.
    EXPECT_EQ(main.size.width, 1920u);
    EXPECT_EQ(main.size.height, 1040u);
    EXPECT_FALSE(main.visible);  // shown only by the first frame
    EXPECT_FALSE(fs::exists(old_marker));
    // One attempt only; a failed build is not repeated within the hook.
    EXPECT_EQ(tray->builds, 1);

    // The image path from the arguments arrives as JSON under "path". The file holds no picture,
    // so the intent depends on the argument and not on decoding.
    auto intent = launch_intent_slot().take();
    ASSERT_TRUE(intent);
    EXPECT_EQ(json::parse(*intent)["path"], image.string());

    std::string log = read_file(home.root() / "logs" / "app.log");
    EXPECT_NE(log.find("[INFO] [startup] 日志已开启（设置-系统）· v1.15.5"), std::string::npos);
    EXPECT_NE(log.find("[INFO] [startup] exe="), std::string::npos);
    EXPECT_NE(
        log.find("[ERROR] [tray] 建托盘失败: 系统托盘不可用：会话总线上没有 StatusNotifierWatcher"),
        std::string::npos);
    // No line about the capture shortcut may appear in this run's log.
    EXPECT_EQ(log.find("抓屏快捷键"), std::string::npos);
    // Logging and its folder belong to the whole process, so both are put back for the tests that
    // follow.
    set_logging_flag(false);
    set_log_dir_provider(nullptr);
}

}  // namespace
}  // namespace vistelo

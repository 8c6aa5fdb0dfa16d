// The main window's life over a fake shell: first show and marker, fallback, drops, the close
// flow, the tray menu and the web view's suspend and resume.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/logger.h"
#include "src/app_hosts.h"
#include "src/boss_key.h"
#include "src/capture.h"
#include "src/commands/commands.h"
#include "src/dispatcher.h"
#include "src/first_picture.h"
#include "src/main_window.h"
#include "src/settings/store.h"
#include "src/tray_menu.h"
#include "src/updater.h"
#include "src/watchdog.h"
#include "tests/fakes/fake_app_shell.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// Fixture for the tests below: each test gets its own temporary home, a context wired to a fake
// shell, and one fake window labelled "main". Tests drive the window code through ctx and then
// read what the fakes recorded. Work that the code posts waits in the shell until run_posted() is
// called, so a test can check the state both before and after it runs.
class MainWindowLife : public ::testing::Test {
  protected:
    MainWindowLife() {
        install_shell_services(ctx, shell);
        main = &shell.windows.add("main");
        tray = std::make_shared<fakes::FakeTray>();
        ctx.put<Tray>(tray);
        // The log goes into the temporary home, where log_text() reads it back.
        set_log_dir_provider([dir = home.root() / "logs"] { return dir; });
        set_logging_flag(true);
    }
    // The logging flag and folder provider are process-wide, so they are reset here for the next
    // test. This body runs before the members are destroyed, so logging stops while the temporary
    // home still exists.
    ~MainWindowLife() override {
        set_logging_flag(false);
        set_log_dir_provider(nullptr);
    }

    // A log that was never written reads as empty text, so counting in it gives 0 instead of
    // failing.
    std::string log_text() const {
        fs::path log = home.root() / "logs" / "app.log";
        return fs::exists(log) ? read_file(log) : "";
    }
    int count_in_log(const std::string& text) const {
        std::string log = log_text();
        int n = 0;
        for (auto pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1))
            ++n;
        return n;
    }
    // The fake window keeps the names of the calls made on it in order; this counts one name.
    int calls(const std::string& name) const {
        return int(std::count(main->calls.begin(), main->calls.end(), name));
    }
    // A failed ASSERT_TRUE here returns from this helper only, so the calling test is marked as
    // failed but carries on.
    void keep_tray(bool on) {
        ASSERT_TRUE(modify_settings([&](AppSettings& s) -> Result<void> {
            s.tray_on_close = on;
            return ok();
        }));
    }
    // The tests meet three values: 0 while the view is active, 1 once a suspend is requested, and
    // 2 after the view has reported it done.
    int suspend_state() { return main_window_state(ctx).webview_suspend_state.load(); }
    // Runs posted work until some ran or `limit` passed; for work posted by other threads.
    int run_posted_within(std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // The queue is tried before the clock is checked, so even a zero limit gives waiting
            // work one chance.
            if (int n = shell.run_posted()) return n;
            if (std::chrono::steady_clock::now() > until) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Members are destroyed in reverse order, so the temporary home outlives the context and the
    // shell.
    TempHome home;
    Context ctx;
    fakes::FakeAppShell shell;
    // Borrowed from shell.windows, which holds the window; the constructor sets it.
    fakes::FakeWindow* main = nullptr;
    std::shared_ptr<fakes::FakeTray> tray;
};

// Sends the show command twice. Both calls must succeed with "null", but only the first may reach
// the window, and it uses up the maximise request.
TEST_F(MainWindowLife, FirstShowRunsOnceMaximisesWhenAskedAndWritesTheMarker) {
    main_window_state(ctx).maximize_on_first_show = true;
    Dispatcher d(ctx);
    register_all_commands(d);
    for (int i = 0; i < 2; ++i)
        d.dispatch(Call{"show_main_window", json::object(), "main", [](bool ok, std::string text) {
                            EXPECT_TRUE(ok);
                            EXPECT_EQ(text, "null");
                        }});
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->maximized);
    EXPECT_EQ(calls("show"), 1);
    EXPECT_FALSE(main_window_state(ctx).maximize_on_first_show);

    fs::path marker = *update_dir() / "ok-1.15.5.json";
    ASSERT_TRUE(fs::exists(marker));
    // The ordered parser keeps the keys as they stand in the file, so the next check is about the
    // written order and not about sorting.
    auto j = nlohmann::ordered_json::parse(read_file(marker));
    EXPECT_EQ(j.begin().key(), "ts");
    EXPECT_EQ(j["version"], "1.15.5");
    // Read after the marker was written, so its time can't be later than this; it must also lie
    // within the last 60,000 ms.
    const auto now = now_unix_millis();
    EXPECT_LE(j["ts"].get<std::uint64_t>(), now);
    EXPECT_GT(j["ts"].get<std::uint64_t>(), now - 60'000);
    // Nothing else was left in the folder (no temporary file).
    EXPECT_EQ(std::distance(fs::directory_iterator(*update_dir()), fs::directory_iterator()), 1);
}

// The launch picture shows the window (maximised first when asked), but only the page's first
// frame counts as a start: no marker, no first-frame flag. The page's report ends the picture and
// keeps its frame for the next launch.
TEST_F(MainWindowLife, LaunchPictureShowsTheWindowAndLeavesTheStartToThePage) {
    main_window_state(ctx).maximize_on_first_show = true;
    const Rgba bg{1, 2, 3, 0};
    paint_launch_picture(ctx, "/pictures/a.jpg", bg);
    // The exact list proves the order, maximise before picture, and that the ordinary "show" was
    // not used.
    ASSERT_EQ(main->calls, (std::vector<std::string>{"maximize", "show_first_picture"}));
    ASSERT_TRUE(main->first_picture);
    EXPECT_EQ(main->first_picture->path, "/pictures/a.jpg");
    EXPECT_EQ(main->first_picture->background.a, 255) << "painted opaque";
    // No frame has been kept in this fresh home yet, so the first-run distances apply.
    EXPECT_EQ(main->first_picture->top, kFirstRunViewerFrame.top);
    EXPECT_EQ(main->first_picture->right, kFirstRunViewerFrame.right);
    EXPECT_FALSE(main_window_state(ctx).first_frame_shown);
    EXPECT_FALSE(fs::exists(*update_dir() / "ok-1.15.5.json"));

    Dispatcher d(ctx);
    register_all_commands(d);
    // Every report must be answered with success, including the later ones whose frame is
    // unusable.
    auto report = [&](json args) {
        d.dispatch(Call{"viewer_picture_shown", std::move(args), "main",
                        [](bool ok, std::string) { EXPECT_TRUE(ok); }});
    };
    report({{"frame", {{"top", 80}, {"right", 12}, {"bottom", 64}, {"left", 12}}}});
    EXPECT_EQ(calls("end_first_picture"), 1);
    EXPECT_EQ(read_viewer_frame(viewer_frame_file()), (ViewerFrame{80, 12, 64, 12}));
    // A frame that makes no sense leaves the kept one.
    report({{"frame", {{"top", -5}, {"right", 12}, {"bottom", 64}, {"left", 12}}}});
    // A null frame is treated like the negative one above: accepted as a report, but the kept file
    // still reads 80, 12, 64, 12.
    report({{"frame", nullptr}});
    EXPECT_EQ(read_viewer_frame(viewer_frame_file()), (ViewerFrame{80, 12, 64, 12}));

    paint_launch_picture(ctx, "/pictures/a.jpg", bg);
    EXPECT_EQ(main->first_picture->top, 80) << "the next launch paints where the page lays out";
    EXPECT_EQ(main->first_picture->bottom, 64);

    // Once the page has shown the window it paints its picture itself.
    show_main_window_once(ctx);
    // Cleared so that a call found afterwards can only come from the third paint.
    main->calls.clear();
    paint_launch_picture(ctx, "/pictures/a.jpg", bg);
    EXPECT_TRUE(main->calls.empty());
}

// A fractional distance and zeros are accepted. The rejected rows have a side missing, a number
// given as text, a negative value, an absurdly large one, an array instead of an object, and null.
TEST(ViewerFrame, ParsesOnlyFourSensibleDistances) {
    const std::vector<std::pair<json, bool>> cases = {
        {{{"top", 112}, {"right", 308}, {"bottom", 158}, {"left", 12}}, true},
        {{{"top", 0.5}, {"right", 0}, {"bottom", 0}, {"left", 0}}, true},
        {{{"top", 112}, {"right", 308}, {"bottom", 158}}, false},
        {{{"top", "112"}, {"right", 308}, {"bottom", 158}, {"left", 12}}, false},
        {{{"top", -1}, {"right", 308}, {"bottom", 158}, {"left", 12}}, false},
        {{{"top", 1e9}, {"right", 308}, {"bottom", 158}, {"left", 12}}, false},
        {json::array({1, 2, 3, 4}), false},
        {nullptr, false},
    };
    for (const auto& [value, good] : cases)
        EXPECT_EQ(parse_viewer_frame(value).has_value(), good) << value.dump();
}

TEST_F(MainWindowLife, FirstShowResumesASuspendedViewAndToleratesAMissingWindow) {
    main_window_state(ctx).webview_suspend_state = 2;
    show_main_window_once(ctx);
    // The state goes back to 0 at once, while the call on the view itself waits in the posted
    // work.
    EXPECT_EQ(suspend_state(), 0);
    shell.run_posted();
    EXPECT_EQ(calls("resume_webview"), 1);

    // A shell without any window: the first show has nothing to act on, yet it must return
    // normally and still mark the first frame as shown.
    Context bare;
    fakes::FakeAppShell empty;
    install_shell_services(bare, empty);
    show_main_window_once(bare);
    EXPECT_TRUE(main_window_state(bare).first_frame_shown);
}

TEST_F(MainWindowLife, FallbackShowsTheWindowAndSaysSoOnlyWhenThePageWasSilent) {
    start_first_frame_fallback(ctx, std::chrono::milliseconds(30));
    // The 30 ms timer fires outside this thread, so the test polls. Five seconds is only the upper
    // bound for a slow machine; the wait ends as soon as work has run.
    ASSERT_GT(run_posted_within(std::chrono::seconds(5)), 0);
    EXPECT_TRUE(main->visible);
    EXPECT_EQ(count_in_log(
                  "[ERROR] [startup] 首帧信号超时未到，兜底显示主窗（前端未报到，界面可能不完整）"),
              1);

    // The page came first: the fallback neither logs nor shows again.
    start_first_frame_fallback(ctx, std::chrono::milliseconds(30));
    // The second fallback still posts its work. The window is already shown by then, so the show
    // count and the log count both stay at 1.
    ASSERT_GT(run_posted_within(std::chrono::seconds(5)), 0);
    EXPECT_EQ(calls("show"), 1);
    EXPECT_EQ(count_in_log("首帧信号超时未到"), 1);
}

TEST_F(MainWindowLife, DropBecomesOneFileDropEventWithFolderAndImageFlags) {
    fs::path dir = home.root() / "drop";
    // A folder named like a picture, to show that isDir comes from the disk and not from the
    // extension.
    fs::create_directories(dir / "sub.jpg");
    write_file(dir / "a.JPG", "x");
    write_file(dir / "notes.txt", "x");
    std::vector<std::string> paths = {(dir / "a.JPG").string(), (dir / "notes.txt").string(),
                                      (dir / "sub.jpg").string()};
    auto& capture = shell.windows.add("capture");
    // The drop lands on the capture window and still produces the one event checked below. The
    // second call, a drop on main without paths, adds none. Both return false, so the event isn't
    // claimed as handled.
    EXPECT_FALSE(on_window_event(ctx, capture, WindowEvent{WindowEvent::Kind::file_drop, paths}));
    EXPECT_FALSE(on_window_event(ctx, *main, WindowEvent{WindowEvent::Kind::file_drop, {}}));

    auto drops = shell.events_named("file-drop");
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].window, "");
    const auto& items = drops[0].payload["items"];
    ASSERT_EQ(items.size(), 3u);
    // The upper-case extension of a.JPG still counts as an image.
    EXPECT_EQ(items[0].dump(),
              json({{"isDir", false}, {"isImage", true}, {"path", paths[0]}}).dump());
    EXPECT_EQ(items[0].dump().substr(0, 10), "{\"isDir\":f");
    EXPECT_EQ(items[1]["isImage"], false);
    EXPECT_EQ(items[2]["isDir"], true);
    EXPECT_EQ(items[2]["path"], paths[2]);
}

// Closes twice with the tray setting on and an icon present. Both closes hide the window, but only
// the first brings the message.
TEST_F(MainWindowLife, CloseWithATrayHidesSuspendsAndToastsTheFirstTimeOnly) {
    keep_tray(true);
    tray->present = true;
    main->visible = true;
    main->position = {40, 50};
    main->size = {1000, 700};
    // True means the close was taken over, so the window is hidden and not closed.
    EXPECT_TRUE(on_window_event(ctx, *main, WindowEvent{WindowEvent::Kind::close_requested, {}}));
    EXPECT_FALSE(main->visible);
    // Only 1, requested: the suspend itself is still waiting in the posted work.
    EXPECT_EQ(suspend_state(), 1);
    EXPECT_TRUE(shell.events_named("close-requested").empty());

    // Hiding also saves the placement, read from the fake's position and size.
    AppSettings s = load_settings();
    EXPECT_EQ(s.window_x, 40);
    EXPECT_EQ(s.window_y, 50);
    EXPECT_EQ(s.window_width, 1000);
    EXPECT_EQ(s.window_height, 700);
    EXPECT_EQ(s.window_maximized, false);

    restore_main_window(ctx);
    // Runs the queued suspend and resume work, so the second close starts with an empty queue.
    shell.run_posted();
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(on_window_event(ctx, *main, WindowEvent{WindowEvent::Kind::close_requested, {}}));
    EXPECT_FALSE(main->visible);
    // Without a toast window the message goes to the page, once.
    auto toasts = shell.events_named("capture-toast");
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].payload["message"], "已收进托盘 · 点托盘图标随时唤回（右键可退出）");
}

TEST_F(MainWindowLife, CloseWithoutAUsableTrayAsksThePage) {
    // Hiding needs both the setting and a present icon. These are the three combinations that lack
    // at least one of them.
    struct Case {
        bool keep;
        bool tray_present;
    } cases[] = {{true, false}, {false, true}, {false, false}};
    for (const auto& c : cases) {
        keep_tray(c.keep);
        tray->present = c.tray_present;
        main->visible = true;
        // Cleared each round so that the single request counted below belongs to this case.
        shell.events.clear();
        EXPECT_TRUE(
            on_window_event(ctx, *main, WindowEvent{WindowEvent::Kind::close_requested, {}}));
        EXPECT_TRUE(main->visible) << c.keep << c.tray_present;
        auto asked = shell.events_named("close-requested");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].window, "");
        // The window stays visible, so its view must not be suspended.
        EXPECT_EQ(suspend_state(), 0);
    }
    // Another window closes normally.
    auto& toast = shell.windows.add("toast");
    EXPECT_FALSE(on_window_event(ctx, toast, WindowEvent{WindowEvent::Kind::close_requested, {}}));
}

TEST_F(MainWindowLife, CloseDiscardsAPendingCaptureAndSavesNoPlacementItCannotRead) {
    auto& state = ctx.emplace<CaptureState>();
    fs::path frame = home.root() / "frame.bmp";
    write_file(frame, "frozen");
    // A capture under way: a frozen picture on disk and a visible overlay, both of which the close
    // has to clear up.
    state.pending.emplace();
    state.pending->frozen_path = frame;
    auto& overlay = shell.windows.add("capture");
    overlay.visible = true;
    // Makes the fake fail when its placement is read.
    main->geometry_error = "no geometry";
    EXPECT_TRUE(capture_pending(ctx));

    EXPECT_TRUE(on_window_event(ctx, *main, WindowEvent{WindowEvent::Kind::close_requested, {}}));
    EXPECT_FALSE(fs::exists(frame));
    EXPECT_FALSE(capture_pending(ctx));
    EXPECT_FALSE(overlay.visible);
    // Nothing else in this test writes settings, so a missing file proves that the failed reading
    // saved no placement.
    EXPECT_FALSE(fs::exists(settings_file_path()));
}

TEST_F(MainWindowLife, SuspendRunsOnTheMainThreadAndEndsSuspended) {
    request_webview_suspend(ctx);
    request_webview_suspend(ctx);  // already under way: nothing more
    EXPECT_EQ(suspend_state(), 1);
    // Two requests, one posted job: the second found the state already at 1.
    EXPECT_EQ(shell.run_posted(), 1);
    EXPECT_FALSE(main->webview_visible);
    // The fake keeps the completion callback, so the test decides when the suspend finishes and
    // with what result.
    ASSERT_TRUE(main->suspend_done);
    main->suspend_done(true);
    EXPECT_EQ(suspend_state(), 2);
    EXPECT_EQ(count_in_log("[INFO] [webview] WebView2 已挂起（收进托盘，内存交还系统）"), 1);

    // Resume: active again, counted as a heartbeat, the view visible.
    watchdog_state().last_heartbeat = 0;
    post_webview_resume(ctx);
    EXPECT_EQ(suspend_state(), 0);
    EXPECT_GT(watchdog_state().last_heartbeat.load(), 0u);
    EXPECT_EQ(shell.run_posted(), 1);
    EXPECT_TRUE(main->webview_visible);
    EXPECT_EQ(calls("resume_webview"), 1);

    // Nothing to resume: nothing posted.
    post_webview_resume(ctx);
    // The state is already 0, so a second resume posts no work.
    EXPECT_EQ(shell.run_posted(), 0);
}

TEST_F(MainWindowLife, SuspendFinishingAfterTheWindowCameBackIsUndoneAtOnce) {
    request_webview_suspend(ctx);
    shell.run_posted();
    // The window comes back while the suspend is still unanswered; its success arrives only after
    // the resume has run.
    post_webview_resume(ctx);
    shell.run_posted();
    // Cleared so that the one resume counted below is the one that undoes the late suspend, not
    // the earlier one.
    main->calls.clear();
    main->suspend_done(true);
    // It must not become 2, or a window in use would be recorded as suspended.
    EXPECT_EQ(suspend_state(), 0);
    EXPECT_EQ(count_in_log("挂起完成时窗口已唤回，立即恢复"), 1);
    EXPECT_EQ(calls("resume_webview"), 1);
    EXPECT_TRUE(main->webview_visible);
}

TEST_F(MainWindowLife, SuspendRefusedOrFailingLeavesAUsableState) {
    // Refused by the view: stays requested and hidden until the next resume.
    request_webview_suspend(ctx);
    shell.run_posted();
    main->suspend_done(false);
    // The state stays at 1 because the view is still hidden. At 0 the next resume would post
    // nothing and the view would never come back.
    EXPECT_EQ(suspend_state(), 1);
    EXPECT_FALSE(main->webview_visible);
    EXPECT_EQ(count_in_log("WebView2 未获准挂起（页面有活动），照常占着内存"), 1);
    post_webview_resume(ctx);
    shell.run_posted();
    EXPECT_TRUE(main->webview_visible);

    // One row for each step of the suspend that can fail: hiding the view, then asking it to
    // suspend.
    struct Case {
        const char* failing;
        const char* line;
    } cases[] = {{"set_webview_visible", "[ERROR] [webview] 隐藏 WebView 失败，放弃挂起：boom"},
                 {"try_suspend_webview", "[ERROR] [webview] TrySuspend 调用失败：boom"}};
    for (const auto& c : cases) {
        main->errors = {{c.failing, "boom"}};
        request_webview_suspend(ctx);
        shell.run_posted();
        EXPECT_EQ(suspend_state(), 0) << c.failing;
        EXPECT_EQ(count_in_log(c.line), 1) << c.failing;
        main->errors.clear();
        // If hiding fails, the view was never hidden; if the suspend call fails, it had been
        // hidden and must be shown again.
        EXPECT_TRUE(main->webview_visible) << c.failing;
    }

    // With posting refused no job will ever run, so the state has to return to 0 at once instead
    // of waiting at 1.
    shell.refuse_posts = true;
    request_webview_suspend(ctx);
    EXPECT_EQ(suspend_state(), 0);
    EXPECT_EQ(count_in_log("[ERROR] [webview] 挂起 WebView2 派发失败："), 1);
}

// Focus on a hidden window leaves the view suspended; the same event on a visible one starts the
// resume.
TEST_F(MainWindowLife, FocusResumesOnlyAVisibleMainWindow) {
    main_window_state(ctx).webview_suspend_state = 2;
    main->visible = false;
    on_window_event(ctx, *main, WindowEvent{WindowEvent::Kind::focused, {}});
    EXPECT_EQ(suspend_state(), 2);
    main->visible = true;
    on_window_event(ctx, *main, WindowEvent{WindowEvent::Kind::focused, {}});
    EXPECT_EQ(suspend_state(), 0);
}

TEST_F(MainWindowLife, RestoreUnminimisesShowsFocusesAndEndsTheCaptureCount) {
    main->minimized = true;
    // As if the window had been hidden for a capture since time 123; restoring has to clear both
    // the flag and the time.
    watchdog_state().hidden_for_capture = true;
    watchdog_state().hidden_since = 123;
    restore_main_window(ctx);
    EXPECT_FALSE(main->minimized);
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
    EXPECT_FALSE(watchdog_state().hidden_for_capture);
    EXPECT_EQ(watchdog_state().hidden_since, 0u);
}

TEST_F(MainWindowLife, TrayMenuAndIcon) {
    auto lines = tray_menu_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].id, "show");
    EXPECT_EQ(lines[0].label, "显示主窗口");
    EXPECT_EQ(lines[1].id, "");
    EXPECT_EQ(lines[2].id, "quit");
    EXPECT_EQ(lines[2].label, "退出 秀览Vistelo");

    TrayConfig config = tray_config(ctx, "icon bytes");
    EXPECT_EQ(config.id, "quorvant-tray");
    EXPECT_EQ(config.tooltip, "秀览Vistelo");
    EXPECT_EQ(config.icon_png, "icon bytes");
    EXPECT_EQ(config.menu.size(), 3u);
    // The callbacks in the config act on ctx directly, so the test can call them without a real
    // tray.
    config.on_activate();
    EXPECT_TRUE(main->visible);

    // Quit while hidden in the tray: the window comes back first, then the page asks.
    main->visible = false;
    config.on_menu_item("quit");
    EXPECT_TRUE(main->visible);
    auto asked = shell.events_named("close-requested");
    ASSERT_EQ(asked.size(), 1u);
    // Quitting addresses the main window by name, while an ordinary close request leaves the
    // target empty.
    EXPECT_EQ(asked[0].window, "main");
    // Nothing has exited yet; with a main window present, quitting only asks.
    EXPECT_TRUE(shell.exits.empty());

    // An id that isn't in the menu only has to return without harm.
    on_tray_menu(ctx, "nothing");
    main->visible = false;
    on_tray_menu(ctx, "show");
    EXPECT_TRUE(main->visible);

    // Without a main window there is no page to ask, so quitting exits directly with code 0.
    Context bare;
    fakes::FakeAppShell empty;
    install_shell_services(bare, empty);
    on_tray_menu(bare, "quit");
    EXPECT_EQ(empty.exits, std::vector<int>{0});
}

// An icon that is already present is removed once before the new one is built.
TEST_F(MainWindowLife, BuildTrayReplacesTheIconAndReportsFailure) {
    tray->present = true;
    ASSERT_TRUE(build_tray(ctx));
    EXPECT_EQ(tray->removes, 1);
    EXPECT_TRUE(has_tray(ctx));
    EXPECT_EQ(count_in_log("[INFO] [tray] 托盘已就绪（左键唤回 / 右键退出）"), 1);

    tray->build_error = "no host";
    auto failed = build_tray(ctx);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no host");
    // After a failed build no tray is reported, which is the state in which a close asks the page
    // instead of hiding the window.
    EXPECT_FALSE(has_tray(ctx));
}

}  // namespace
}  // namespace vistelo

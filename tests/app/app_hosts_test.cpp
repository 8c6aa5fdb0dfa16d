// The watchdog, boss-key and second-launch services over a fake shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "src/app_hosts.h"
#include "src/boss_key.h"
#include "src/context.h"
#include "src/launch_intent.h"
#include "src/main_window.h"
#include "src/settings/store.h"
#include "src/watchdog.h"
#include "tests/fakes/fake_app_shell.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;

// Builds a context over a fake shell with one window, "main", and a fake tray, so that tests can
// drive the hosts without a real window system. Nothing runs posted work by itself: the test
// thread has to call `run_posted`, playing the main loop.
class AppHosts : public ::testing::Test {
  protected:
    AppHosts() {
        install_shell_services(ctx, shell);
        main = &shell.windows.add("main");
        tray = std::make_shared<fakes::FakeTray>();
        ctx.put<Tray>(tray);
    }

    // Asks from another thread, as the watchdog does, while this thread plays the main loop.
    Visibility ask(WatchdogHost& host, const std::string& label) {
        // The answer comes from work posted to the main loop. Asking on this thread would wait for
        // work that only this thread can run, so the question goes to another thread while the
        // loop below serves the posts.
        auto answer = std::async(std::launch::async, [&] { return host.visibility(label); });
        while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            shell.run_posted();
        return answer.get();
    }

    // Declared first, so it is set up before the context and the shell and removed only after both
    // are gone.
    testing::TempHome home;
    Context ctx;
    fakes::FakeAppShell shell;
    fakes::FakeWindow* main = nullptr;
    std::shared_ptr<fakes::FakeTray> tray;
};

TEST_F(AppHosts, WatchdogAsksTheMainThreadAboutWindows) {
    auto host = make_watchdog_host(ctx);
    main->visible = true;
    EXPECT_EQ(ask(*host, "main"), Visibility::Visible);
    main->visible = false;
    EXPECT_EQ(ask(*host, "main"), Visibility::Hidden);
    // No window with this label was added to the fake shell.
    EXPECT_EQ(ask(*host, "capture"), Visibility::Missing);
    // A loop that is gone cannot answer: the window counts as visible there.
    shell.refuse_posts = true;
    // Asked directly on this thread, since a refused post leaves nothing to wait for. The UI
    // watchdog handles Unknown on the same path as Visible.
    EXPECT_EQ(host->visibility("main"), Visibility::Unknown);
}

TEST_F(AppHosts, WatchdogReloadsThePageOnTheMainThread) {
    auto host = make_watchdog_host(ctx);
    host->start_reload_main_page();
    // The reload is started from a short-lived thread and reaches the window through a post, so
    // the test polls: up to 500 rounds of 2 ms, about one second.
    for (int i = 0; i < 500 && std::count(main->calls.begin(), main->calls.end(), "reload") == 0;
         ++i) {
        shell.run_posted();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One request must lead to exactly one reload.
    EXPECT_EQ(std::count(main->calls.begin(), main->calls.end(), "reload"), 1);
}

TEST_F(AppHosts, BossKeyHidesToATemporaryTrayThatGoesAfterTheRestore) {
    auto host = make_boss_key_host(ctx);
    ctx.put<BossKeyHost>(host);
    main->visible = true;
    // The flag is reached without the context, so it outlives the fixture; clearing it removes
    // what an earlier test may have left.
    temp_tray_armed() = false;
    hide_main_to_tray(*host);
    EXPECT_FALSE(main->visible);
    EXPECT_TRUE(tray->present);
    EXPECT_TRUE(temp_tray_armed());
    EXPECT_EQ(main_window_state(ctx).webview_suspend_state.load(), 1);

    restore_main_window(ctx);
    EXPECT_TRUE(main->visible);
    // The flag drops as soon as the window is restored, while the tray icon itself stays until the
    // delayed removal.
    EXPECT_FALSE(temp_tray_armed());
    // The follow-up posts the removal about 600 ms later.
    for (int i = 0; i < 300 && tray->present; ++i) {
        shell.run_posted();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(tray->present);
}

TEST_F(AppHosts, SecondLaunchRestoresOnlyAfterTheFirstFrame) {
    ctx.put<LaunchHooks>(make_launch_hooks(ctx));
    fs::path image = home.root() / "b.png";
    // The content is no real image; the test follows only the path.
    testing::write_file(image, "x");
    // Empties the slot, which is also shared outside the context, so that the intent read at the
    // end comes from this test.
    launch_intent_slot().take();

    on_second_instance(ctx, {"vistelo", image.string()}, "/");
    // Before the first frame the second launch leaves the window hidden, yet the open event is
    // already sent.
    EXPECT_FALSE(main->visible);
    ASSERT_EQ(shell.events_named("cli-open").size(), 1u);

    // Set by hand in place of a real first frame; the same call as before must now show and focus
    // the window.
    main_window_state(ctx).first_frame_shown = true;
    on_second_instance(ctx, {"vistelo", image.string()}, "/");
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
    auto intent = launch_intent_slot().take();
    // Guards the dereference below; the intent is JSON text whose "path" must name the image.
    ASSERT_TRUE(intent);
    EXPECT_EQ(json::parse(*intent)["path"], image.string());
}

}  // namespace
}  // namespace vistelo

// The application's tray over the fake tray host, on the private session bus that
// dbus-run-session gives this test.
#include <gtest/gtest.h>

#include "shell/status_notifier_tray.h"
#include "tests/support/fake_tray_host.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

using testing::FakeTrayHost;
using testing::pump_until;
using testing::run_host_client;

// Takes the tray through failing without a host, building, removal and rebuilding, then through a
// bad icon. The tray's callbacks record into a Seen, while run_host_client reports what the host's
// side sees. The fake host has to be ready before build can succeed.
struct Seen {
    int activations = 0;
    std::vector<std::string> chosen;
};

// The callbacks hold seen by reference, so it must outlive the tray; the tests declare it first,
// which destroys it last.
TrayConfig config_for(Seen& seen, std::string icon_png) {
    TrayConfig c;
    c.id = "quorvant-tray";
    c.title = "秀览Vistelo";
    c.tooltip = "秀览Vistelo";
    c.icon_png = std::move(icon_png);
    c.menu = {{"show", "显示主窗口"}, {"", ""}, {"quit", "退出 秀览Vistelo"}};
    c.on_activate = [&seen] { ++seen.activations; };
    c.on_menu_item = [&seen](const std::string& id) { seen.chosen.push_back(id); };
    return c;
}

// 11 is the length of "IconPixmap" plus the tab. An empty result means the property was listed
// without sizes, "(none)" that it was not listed.
std::string icon_sizes() {
    for (const auto& line : run_host_client({"props", "quorvant-tray"}).lines())
        if (line.rfind("IconPixmap\t", 0) == 0) return line.substr(11);
    return "(none)";
}

TEST(StatusNotifierTray, AppearsOnceAndGoesWithRemove) {
    testing::TempHome home;
    Seen seen;
    auto tray = make_status_notifier_tray(config_for(seen, testing::read_file(VISTELO_APP_ICON)));

    // Must run before the fake host exists, as the missing host is what makes build fail.
    auto failed = tray->build();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), kNoTrayHost);
    EXPECT_FALSE(tray->exists());

    FakeTrayHost host(home.root() / "host.log");
    ASSERT_TRUE(host.ready());
    ASSERT_TRUE(tray->build());
    ASSERT_TRUE(tray->build());  // already there: the same icon stays
    EXPECT_TRUE(tray->exists());
    EXPECT_EQ(run_host_client({"items"}).lines().size(), 1u);
    EXPECT_EQ(icon_sizes(), "16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256");

    tray->remove();
    EXPECT_FALSE(tray->exists());
    EXPECT_EQ(run_host_client({"wait-gone", "quorvant-tray"}).exit_code, 0);

    // The same object builds again after remove, and its callbacks must still work.
    ASSERT_TRUE(tray->build());
    ASSERT_EQ(run_host_client({"activate", "quorvant-tray"}).exit_code, 0);
    ASSERT_EQ(run_host_client({"click", "quorvant-tray", "退出 秀览Vistelo"}).exit_code, 0);
    // Waits for both callbacks, since the client's exit code alone does not show that they have
    // run here. The click names the label, the callback gets the id "quit".
    EXPECT_TRUE(pump_until([&] { return seen.activations == 1 && seen.chosen.size() == 1; }));
    EXPECT_EQ(seen.chosen, std::vector<std::string>{"quit"});
}

TEST(StatusNotifierTray, AnIconThatDoesNotDecodeLeavesTheTrayWithoutOne) {
    testing::TempHome home;
    FakeTrayHost host(home.root() / "host.log");
    ASSERT_TRUE(host.ready());
    Seen seen;
    auto tray = make_status_notifier_tray(config_for(seen, "not a png"));
    ASSERT_TRUE(tray->build());
    EXPECT_EQ(icon_sizes(), "");
}

}  // namespace
}  // namespace vistelo

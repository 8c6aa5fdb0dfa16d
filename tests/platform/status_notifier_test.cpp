// The tray item against the fake tray host, on the private session bus that dbus-run-session
// gives this test.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/status_notifier/tray_item.h"
#include "tests/support/fake_tray_host.h"
#include "tests/support/test_env.h"

namespace vistelo::platform {
namespace {

using vistelo::testing::FakeTrayHost;
using vistelo::testing::pump_until;
using vistelo::testing::run_host_client;

std::string app_icon_png() { return vistelo::testing::read_file(VISTELO_APP_ICON); }

// What the host's client prints as "Name<tab>value" lines.
std::map<std::string, std::string> props_of(const std::string& who) {
    // EXPECT stands below because ASSERT cannot be used in a function that returns a value; a
    // failed run is recorded and the map holds whatever was printed.
    auto run = run_host_client({"props", who});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::map<std::string, std::string> m;
    for (const auto& l : run.lines()) {
        // Lines without a tab are skipped; only the first tab splits, so a value may hold tabs.
        auto tab = l.find('\t');
        if (tab != std::string::npos) m[l.substr(0, tab)] = l.substr(tab + 1);
    }
    return m;
}

// The menu as the host shows it: labels, "-" for separators.
std::vector<std::string> menu_of(const std::string& who) {
    auto run = run_host_client({"menu", who});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> labels;
    // Without a tab find gives npos, and npos + 1 wraps to 0, so the whole line is kept.
    for (const auto& l : run.lines()) labels.push_back(l.substr(l.find('\t') + 1));
    return labels;
}

// What the callbacks of options_for record. They hold it by reference, so a test declares it
// before the item, which is then destroyed first.
struct Calls {
    int activations = 0;
    std::vector<std::string> chosen;
};

TrayItemOptions options_for(const std::string& id, Calls& calls) {
    TrayItemOptions o;
    o.id = id;
    o.title = "秀览Vistelo";
    o.tooltip = "秀览Vistelo";
    // The entry with empty id and label is the separator, which menu_of shows as "-".
    o.menu = {{"show", "显示主窗口"}, {"", ""}, {"quit", "退出 秀览Vistelo"}};
    o.on_activate = [&calls] { ++calls.activations; };
    o.on_menu_item = [&calls](const std::string& item) { calls.chosen.push_back(item); };
    return o;
}

// The path is the same for each item; only the bus name tells two trays apart.
std::string item_key(const TrayItem& item) { return item.bus_name() + "/StatusNotifierItem"; }

// Holds the home and the fake host. Tests call start_host themselves, since one of them needs a
// build to fail before a host exists. The host is declared after the home, so it ends before the
// home that holds its log.
class StatusNotifier : public ::testing::Test {
  protected:
    vistelo::testing::TempHome home;
    std::unique_ptr<FakeTrayHost> host;

    void start_host() {
        host = std::make_unique<FakeTrayHost>(home.root() / "host.log");
        // A failure here leaves only this helper and the calling test goes on.
        ASSERT_TRUE(host->ready());
    }
    std::unique_ptr<TrayItem> build(TrayItemOptions o) {
        auto item = TrayItem::create(std::move(o));
        EXPECT_TRUE(item) << item.error();
        // A failed build gives null, so each test asserts on the item before using it.
        return item ? std::move(*item) : nullptr;
    }
};

// Also run with no session bus at all (see CMakeLists.txt): the same text.
TEST(NoTrayHost, BuildingFailsWithTheTrayText) {
    Calls calls;
    auto item = TrayItem::create(options_for("quorvant-tray", calls));
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error(), "系统托盘不可用：会话总线上没有 StatusNotifierWatcher");
}

TEST_F(StatusNotifier, AFailedBuildLeavesNothingBehind) {
    Calls calls;
    // No host runs yet, so this must fail; the same id registers below, which shows that the
    // failed attempt kept no hold on it.
    ASSERT_FALSE(TrayItem::create(options_for("quorvant-tray", calls)));
    // A watcher started now hears of no item, and a tray built now registers normally.
    start_host();
    EXPECT_EQ(run_host_client({"items"}).out, "");
    auto item = build(options_for("quorvant-tray", calls));
    ASSERT_TRUE(item);
    EXPECT_EQ(run_host_client({"items"}).lines(),
              std::vector<std::string>{item_key(*item) + "\tquorvant-tray"});
}

TEST_F(StatusNotifier, RegisteredItemShowsItsProperties) {
    start_host();
    Calls calls;
    auto o = options_for("quorvant-tray", calls);
    auto icon = tray_pixmaps_from_png(app_icon_png());
    ASSERT_TRUE(icon) << icon.error();
    o.icon = *icon;
    auto item = build(std::move(o));
    ASSERT_TRUE(item);
    EXPECT_TRUE(host->wait_for_line("registered " + item_key(*item)));

    auto props = props_of("quorvant-tray");
    EXPECT_EQ(props["Id"], "quorvant-tray");
    EXPECT_EQ(props["Title"], "秀览Vistelo");
    EXPECT_EQ(props["Status"], "Active");
    EXPECT_EQ(props["ToolTip"], "秀览Vistelo");
    EXPECT_EQ(props["ItemIsMenu"], "false");
    EXPECT_EQ(props["Menu"], item->menu_path());
    EXPECT_EQ(props["IconPixmap"], "16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256");

    // Changes after registration: props_of asks again, so the new values come from the live item
    // and not from the first answer.
    item->set_tooltip("新提示");
    item->set_status(TrayStatus::passive);
    props = props_of("quorvant-tray");
    EXPECT_EQ(props["ToolTip"], "新提示");
    EXPECT_EQ(props["Status"], "Passive");
}

TEST_F(StatusNotifier, ClicksAndMenuReachTheCallbacks) {
    start_host();
    Calls calls;
    auto o = options_for("quorvant-tray", calls);
    o.menu.push_back({"under", "a_b"});  // an underscore is text, not an access-key mark
    auto item = build(std::move(o));
    ASSERT_TRUE(item);

    auto run = run_host_client({"activate", "quorvant-tray"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The client's exit does not show that the callback has run here, so the count is waited for.
    EXPECT_TRUE(pump_until([&] { return calls.activations == 1; }));

    EXPECT_EQ(menu_of("quorvant-tray"),
              (std::vector<std::string>{"显示主窗口", "-", "退出 秀览Vistelo", "a_b"}));

    // The order differs from that of the menu, so the ids in chosen show that a label leads to its
    // own entry.
    for (const char* label : {"退出 秀览Vistelo", "显示主窗口", "a_b"}) {
        run = run_host_client({"click", "quorvant-tray", label});
        ASSERT_EQ(run.exit_code, 0) << label << ": " << run.err;
    }
    EXPECT_TRUE(pump_until([&] { return calls.chosen.size() == 3; }));
    EXPECT_EQ(calls.chosen, (std::vector<std::string>{"quit", "show", "under"}));
    EXPECT_EQ(calls.activations, 1);
}

TEST_F(StatusNotifier, RemovalUnregistersAndTheTrayCanComeBack) {
    start_host();
    Calls calls;
    auto item = build(options_for("quorvant-tray", calls));
    ASSERT_TRUE(item);
    // Taken while the item exists, as the check for the removal line needs it afterwards.
    std::string key = item_key(*item);
    item.reset();
    EXPECT_TRUE(host->wait_for_line("unregistered " + key));
    EXPECT_EQ(run_host_client({"items"}).out, "");

    item = build(options_for("quorvant-tray", calls));
    ASSERT_TRUE(item);
    // The client waits until the host knows the id, so that the click does not come too early.
    ASSERT_EQ(run_host_client({"wait", "quorvant-tray"}).exit_code, 0);
    ASSERT_EQ(run_host_client({"activate", "quorvant-tray"}).exit_code, 0);
    EXPECT_TRUE(pump_until([&] { return calls.activations == 1; }));
}

TEST_F(StatusNotifier, TwoTraysAtOnceAnswerEachForItself) {
    start_host();
    Calls main_calls, boss_calls;
    auto main_tray = build(options_for("quorvant-tray", main_calls));
    auto boss_options = options_for("quorvant-boss-tray", boss_calls);
    boss_options.menu = {{"restore", "恢复"}};
    auto boss_tray = build(std::move(boss_options));
    ASSERT_TRUE(main_tray && boss_tray);
    EXPECT_NE(main_tray->bus_name(), boss_tray->bus_name());
    EXPECT_NE(main_tray->menu_path(), boss_tray->menu_path());

    auto items = run_host_client({"items"}).lines();
    EXPECT_EQ(items, (std::vector<std::string>{item_key(*main_tray) + "\tquorvant-tray",
                                               item_key(*boss_tray) + "\tquorvant-boss-tray"}));
    EXPECT_EQ(menu_of("quorvant-boss-tray"), std::vector<std::string>{"恢复"});
    EXPECT_EQ(menu_of("quorvant-tray").size(), 3u);

    ASSERT_EQ(run_host_client({"activate", "quorvant-boss-tray"}).exit_code, 0);
    ASSERT_EQ(run_host_client({"click", "quorvant-boss-tray", "恢复"}).exit_code, 0);
    EXPECT_TRUE(
        pump_until([&] { return boss_calls.activations == 1 && boss_calls.chosen.size() == 1; }));
    EXPECT_EQ(boss_calls.chosen, std::vector<std::string>{"restore"});
    EXPECT_EQ(main_calls.activations, 0);
    EXPECT_TRUE(main_calls.chosen.empty());

    // Removing the temporary tray leaves the main one working.
    std::string boss_key = item_key(*boss_tray);
    boss_tray.reset();
    EXPECT_TRUE(host->wait_for_line("unregistered " + boss_key));
    EXPECT_EQ(props_of("quorvant-tray")["Id"], "quorvant-tray");
    ASSERT_EQ(run_host_client({"activate", "quorvant-tray"}).exit_code, 0);
    ASSERT_EQ(run_host_client({"click", "quorvant-tray", "显示主窗口"}).exit_code, 0);
    EXPECT_TRUE(
        pump_until([&] { return main_calls.activations == 1 && main_calls.chosen.size() == 1; }));
    // Still 1 from before its removal: the main tray's click went nowhere else.
    EXPECT_EQ(boss_calls.activations, 1);
}

TEST_F(StatusNotifier, ARestartedHostLearnsOfTheItemAgain) {
    start_host();
    Calls calls;
    auto item = build(options_for("quorvant-tray", calls));
    ASSERT_TRUE(item);
    // start_host makes the new host before it replaces the old one, so without this reset both
    // would be alive for a moment.
    host.reset();
    start_host();
    // The item is not touched in between; it has to notice the new host and register by itself.
    EXPECT_TRUE(host->wait_for_line("registered " + item_key(*item)));
    ASSERT_EQ(run_host_client({"activate", "quorvant-tray"}).exit_code, 0);
    EXPECT_TRUE(pump_until([&] { return calls.activations == 1; }));
}

// A PNG of the given pixels (RGBA rows), made with gdk-pixbuf.
std::string png_of(int w, int h, const std::vector<std::uint8_t>& rgba) {
    // gdk-pixbuf does not copy the pixels, so rgba must live until the unref; the null release
    // function leaves them to the vector. A row is w * 4 bytes, without padding.
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4,
                                             nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buffer, &size, "png", nullptr, nullptr));
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pb);
    return bytes;
}

TEST(TrayPixmaps, ArgbInNetworkOrderFromThePng) {
    // Two pixels: half-transparent (0x11, 0x22, 0x33) and opaque white.
    auto pixmaps =
        tray_pixmaps_from_png(png_of(2, 1, {0x11, 0x22, 0x33, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}));
    ASSERT_TRUE(pixmaps) << pixmaps.error();
    ASSERT_EQ(pixmaps->size(), 1u);  // nothing smaller than 16 pixels is made
    const auto& p = pixmaps->front();
    EXPECT_EQ(p.width, 2);
    EXPECT_EQ(p.height, 1);
    // Alpha moves to the front: 11 22 33 80 becomes 80 11 22 33. The colours are not multiplied by
    // alpha, which would have halved them.
    EXPECT_EQ(p.argb, (std::vector<std::uint8_t>{0x80, 0x11, 0x22, 0x33, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(TrayPixmaps, ScaledCopiesKeepTheAspect) {
    auto pixmaps =
        tray_pixmaps_from_png(png_of(40, 20, std::vector<std::uint8_t>(40 * 20 * 4, 0x7F)));
    ASSERT_TRUE(pixmaps) << pixmaps.error();
    std::vector<std::pair<int, int>> sizes;
    for (const auto& p : *pixmaps) {
        sizes.emplace_back(p.width, p.height);
        // Rows are packed: the 22x11 copy has 22 * 11 * 4 = 968 bytes.
        EXPECT_EQ(p.argb.size(), std::size_t(p.width) * p.height * 4);
    }
    // Widths below 40 are scaled copies, and 40 is the image itself; nothing is enlarged. Heights
    // follow the 2:1 shape, as 22 gives 11.
    EXPECT_EQ(sizes,
              (std::vector<std::pair<int, int>>{{16, 8}, {22, 11}, {24, 12}, {32, 16}, {40, 20}}));
}

TEST(TrayPixmaps, DataThatIsNoPngIsRefused) {
    // Empty data, plain text, and a GIF signature followed by zeros, which is an image format but
    // still no PNG.
    for (std::string bytes :
         {std::string(), std::string("not a png at all"), "GIF89a" + std::string(64, '\0')}) {
        auto pixmaps = tray_pixmaps_from_png(bytes);
        ASSERT_FALSE(pixmaps) << bytes.size();
        EXPECT_FALSE(pixmaps.error().empty());
    }
}

}  // namespace
}  // namespace vistelo::platform

/*
 * Follows a command line from its raw arguments to the page that opens the picture.
 * parse_launch_args turns the arguments and working folder into a JSON intent, which waits in a
 * process-wide slot until the take_cli_intent command hands it out once. A second launch replaces
 * the waiting intent and, depending on window state, restores the window and sends an event.
 * Because the slot outlives each test, tests that use it empty or overwrite it first. Names that
 * are not UTF-8 are opened through symlink aliases.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "shell/app_shell.h"
#include "shell/window.h"
#include "src/commands/commands.h"
#include "src/launch_intent.h"
#include "tests/fakes/fake_window.h"
#include "tests/support/command_call.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;

TEST(LaunchIntent, RelativePathsBecomeAbsolute) {
    // Argument, working folder, expected path. Joining drops "." steps, doubled slashes and a
    // trailing slash, but keeps "..": behind a symlinked folder, removing it as text could lead
    // somewhere else.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"a.jpg", "/home/u", "/home/u/a.jpg"},
        {"./pics//b.png", "/home/u/", "/home/u/pics/b.png"},
        {"../x.jpg", "/home/u", "/home/u/../x.jpg"},
        {"pics/", "/w", "/w/pics"},
        {".", "/w", "/w"},
        {"a.jpg", "/", "/a.jpg"},
        {"/abs/./c.jpg", "/w", "/abs/./c.jpg"},  // absolute: exactly as typed
        {"a.jpg", "", "a.jpg"},                  // working folder unknown
        {"", "/w", ""},
    };
    for (auto& [arg, cwd, want] : cases)
        EXPECT_EQ(absolute_launch_path(arg, cwd), want) << arg << " in " << cwd;
}

// Only album and other exist as folders. The picture names in the table are never created, so an
// argument that is not an existing folder has to count as a file.
class ParseArgs : public ::testing::Test {
  protected:
    void SetUp() override {
        cwd_ = home_.root().string();
        fs::create_directories(home_.root() / "album");
        fs::create_directories(home_.root() / "other");
    }
    std::optional<std::string> parse(std::vector<std::string> args) {
        // The parser expects the program name first, as in argv; adding it here lets the table
        // list only what a user types.
        args.insert(args.begin(), "/usr/bin/vistelo");
        return parse_launch_args(args, cwd_);
    }
    std::string at(const std::string& rel) { return cwd_ + "/" + rel; }

    testing::TempHome home_;
    std::string cwd_;
};

TEST_F(ParseArgs, Table) {
    // Builds the expected text. A null pointer becomes JSON null, and dump sorts the keys, so
    // their order here does not matter.
    auto intent = [](const char* folder, const char* mode, const char* path,
                     std::vector<std::string> sel) {
        json j = {{"folder", folder ? json(folder) : json(nullptr)},
                  {"mode", mode},
                  {"path", path ? json(path) : json(nullptr)},
                  {"select", sel}};
        return j.dump();
    };
    const std::string album = at("album"), other = at("other"), a = at("a.jpg"), b = at("b.jpg");
    // A file or folder is needed for an intent; options alone give none. The first file wins but
    // the last folder does, and a plain folder argument makes the mode browse even after --viewer.
    // A folder given with --folder need not exist. An option that lacks its value is ignored, as
    // are unknown ones, and case counts. A second --select replaces the first: "a;b" followed by "
    // c " leaves just "c", trimmed. After "--" even a name with a leading dash is a file.
    const std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> cases = {
        {{}, std::nullopt},
        {{"a.jpg"}, intent(nullptr, "view", a.c_str(), {})},
        {{"--browse", "--select", "x.jpg;; y.jpg", "album"},
         intent(album.c_str(), "browse", nullptr, {"x.jpg", "y.jpg"})},
        {{"a.jpg", "b.jpg"}, intent(nullptr, "view", a.c_str(), {})},
        {{"a.jpg", "album"}, intent(album.c_str(), "browse", a.c_str(), {})},
        {{"album", "a.jpg"}, intent(album.c_str(), "browse", a.c_str(), {})},
        {{"album", "other"}, intent(other.c_str(), "browse", nullptr, {})},  // the last folder wins
        {{"--select"}, std::nullopt},
        {{"a.jpg", "--select"}, intent(nullptr, "view", a.c_str(), {})},
        {{"--peek"}, std::nullopt},
        {{"--select", "x.jpg"}, std::nullopt},
        {{"--browse", "a.jpg"}, intent(nullptr, "browse", a.c_str(), {})},
        {{"--viewer", "album"}, intent(album.c_str(), "browse", nullptr, {})},
        {{"album", "--edit"}, intent(album.c_str(), "edit", nullptr, {})},
        {{"--peek", "a.jpg"}, intent(nullptr, "peek", a.c_str(), {})},
        {{"--folder", "album", "--viewer"}, intent(album.c_str(), "view", nullptr, {})},
        {{"--folder", "not-there"}, intent(at("not-there").c_str(), "browse", nullptr, {})},
        {{"a.jpg", "--folder"}, intent(nullptr, "view", a.c_str(), {})},
        {{"--Browse", "--unknown", "a.jpg"}, intent(nullptr, "view", a.c_str(), {})},
        {{"--", "-x.jpg"}, intent(nullptr, "view", at("-x.jpg").c_str(), {})},
        {{"--select", "a;b", "--select", " c ", "b.jpg"},
         intent(nullptr, "view", b.c_str(), {"c"})},
        {{"/abs/p.jpg"}, intent(nullptr, "view", "/abs/p.jpg", {})},
        {{"\xff\xfe.jpg", "b.jpg"}, intent(nullptr, "view", b.c_str(), {})},  // not UTF-8: skipped
    };
    for (auto& [args, want] : cases) {
        // Names the failing row by its arguments; the brackets make spaces and empty arguments
        // visible.
        std::string shown;
        for (auto& s : args) shown += "[" + s + "] ";
        EXPECT_EQ(parse(args), want) << shown;
    }
}

TEST_F(ParseArgs, IntentIsCompactWithSortedKeys) {
    EXPECT_EQ(parse({"a.jpg"}),
              "{\"folder\":null,\"mode\":\"view\",\"path\":\"" + at("a.jpg") + "\",\"select\":[]}");
}

TEST(LaunchIntent, SlotKeepsOnlyTheLatestUntilTaken) {
    // One slot serves the whole process, so whatever an earlier test left in it is taken out
    // first.
    auto& slot = launch_intent_slot();
    (void)slot.take();
    EXPECT_EQ(slot.take(), std::nullopt);
    slot.put("one");
    slot.put("two");
    EXPECT_EQ(slot.take(), "two");
    EXPECT_EQ(slot.take(), std::nullopt);
}

// The slot is taken by one path at a time, and a second begin is refused until end. A request
// matches only with the same path, compared by case, and a fitting bound: 6000 matches here and
// 2000 does not.
TEST(LaunchIntent, PrerenderSlotHoldsOneFileAndBound) {
    PrerenderSlot slot;
    EXPECT_TRUE(slot.begin("/p/a.jpg"));
    EXPECT_FALSE(slot.begin("/p/b.jpg"));
    EXPECT_TRUE(slot.holds("/p/a.jpg", 6000));
    EXPECT_FALSE(slot.holds("/p/a.jpg", 2000));
    EXPECT_FALSE(slot.holds("/p/A.jpg", 6000));
    // A deadline that has already passed makes the waits below answer at once: false while the
    // slot is still held.
    auto past = std::chrono::steady_clock::now();
    EXPECT_FALSE(slot.wait_released("/p/a.jpg", 6000, past));
    EXPECT_TRUE(slot.wait_released("/p/a.jpg", 2000, past));  // another bound does not wait
    // The end may come before or during the wait, and both must give true. The 60 seconds are a
    // ceiling, not a delay.
    std::thread ender([&] { slot.end(); });
    EXPECT_TRUE(slot.wait_released("/p/a.jpg", 6000, past + std::chrono::seconds(60)));
    // A thread must be joined before its object is destroyed, or the program terminates.
    ender.join();
    EXPECT_TRUE(slot.begin("/p/b.jpg"));
}

// Knows a single window, "main", which has_main can take away; any other label gives null. The
// pointer refers to a member, so the caller does not own it.
class FakeWindows : public Windows {
  public:
    bool has_main = true;
    fakes::FakeWindow main{"main"};
    Window* find(const std::string& label) override {
        return has_main && label == "main" ? &main : nullptr;
    }
};

// Keeps window and event name of each message. The payload must be null: the event is only a
// signal, and the intent itself stays in the slot.
class RecordingEvents : public EventSink {
  public:
    std::vector<std::pair<std::string, std::string>> sent;
    void emit(const std::string& window, const std::string& event, const json& payload) override {
        EXPECT_TRUE(payload.is_null());
        sent.emplace_back(window, event);
    }
};

// State of the first instance when a second one starts, and what should follow. Restoring and
// sending the event are decided separately, so each has its own expected value.
struct SecondLaunchCase {
    const char* name;
    bool first_frame_shown;
    bool capture_pending;
    bool has_main;
    bool want_restore;
    bool want_event;
};

TEST(LaunchIntent, SecondInstance) {
    testing::TempHome home;
    // The window is restored unless a capture is pending or the first frame has not been shown.
    // The event depends only on a main window being there, so the last row restores but sends
    // nothing.
    const SecondLaunchCase cases[] = {
        {"shown window comes forward", true, false, true, true, true},
        {"capture overlay open: left alone", true, true, true, false, true},
        {"before the first frame: stays hidden", false, false, true, false, true},
        {"no main window: the intent waits", true, false, false, true, false},
    };
    for (const auto& c : cases) {
        Context ctx;
        auto& windows = ctx.emplace<FakeWindows>();
        windows.has_main = c.has_main;
        // The context looks objects up by type, so the fake is entered again under its interface.
        // The empty deleter is needed because the context already owns the object through emplace;
        // a normal one would delete it twice.
        ctx.put<Windows>(std::shared_ptr<Windows>(ctx.find<FakeWindows>(), [](Windows*) {}));
        auto& events = ctx.emplace<RecordingEvents>();
        ctx.put<EventSink>(std::shared_ptr<EventSink>(&events, [](EventSink*) {}));
        int restores = 0;
        // The hooks answer from the table row and count restores instead of moving a real window.
        ctx.emplace<LaunchHooks>(LaunchHooks{[&] { return c.first_frame_shown; },
                                             [&] { return c.capture_pending; },
                                             [&] { ++restores; }});
        // Stands for a start-up intent that the page has not taken yet.
        launch_intent_slot().put("{\"startup\":1}");

        on_second_instance(ctx, {"/usr/bin/vistelo", "sub/new.jpg"}, "/far/away");
        EXPECT_EQ(restores, c.want_restore ? 1 : 0) << c.name;
        EXPECT_EQ(events.sent.size(), c.want_event ? 1u : 0u) << c.name;
        if (c.want_event) {
            EXPECT_EQ(events.sent[0], std::make_pair(std::string("main"), std::string("cli-open")));
        }
        // The new intent replaced the start-up one, its path resolved in the second launch's
        // folder.
        EXPECT_EQ(
            launch_intent_slot().take(),
            "{\"folder\":null,\"mode\":\"view\",\"path\":\"/far/away/sub/new.jpg\",\"select\":[]}")
            << c.name;
    }
}

TEST(LaunchIntent, SecondInstanceWithoutIntentSendsNothing) {
    Context ctx;
    auto& events = ctx.emplace<RecordingEvents>();
    ctx.put<EventSink>(std::shared_ptr<EventSink>(&events, [](EventSink*) {}));
    auto& windows = ctx.emplace<FakeWindows>();
    ctx.put<Windows>(std::shared_ptr<Windows>(&windows, [](Windows*) {}));
    (void)launch_intent_slot().take();
    // --peek without a file gives no intent, so nothing is sent and the slot stays empty. No
    // LaunchHooks are in this context, so this path must manage without them.
    on_second_instance(ctx, {"/usr/bin/vistelo", "--peek"}, "/w");
    EXPECT_TRUE(events.sent.empty());
    EXPECT_EQ(launch_intent_slot().take(), std::nullopt);
}

// A launch on a name with bytes that are not UTF-8 opens the picture under an alias that leads
// to it, and the page hears why the name looks different.
TEST(LaunchIntent, ANameThatIsNotUtf8OpensUnderAnAlias) {
    testing::TempHome home;
    const fs::path dir = home.root() / "p\xff";
    const fs::path photo = dir / "a\xff\xfe.svg";
    testing::write_file(photo, "<svg xmlns='http://www.w3.org/2000/svg' width='30' height='20'/>");
    (void)launch_intent_slot().take();

    // Stores the intent in the slot and also returns the path to open; the two must name the same
    // file, which is checked below.
    auto path = store_startup_intent({"/usr/bin/vistelo", photo.string()});
    ASSERT_TRUE(path);
    auto intent = json::parse(launch_intent_slot().take().value());
    EXPECT_EQ(intent["notice"], "文件名含有无法显示的字符");
    EXPECT_EQ(intent["mode"], "view");
    ASSERT_EQ(intent["path"], *path);
    const fs::path alias = *path;
    // Each undecodable byte becomes one replacement character, so two bad bytes give two of them,
    // and the extension is kept.
    EXPECT_EQ(alias.filename().string(), "a\uFFFD\uFFFD.svg");
    // The alias is a symlink to the original bytes. It lives below the runtime folder, so nothing
    // is added next to the user's picture.
    EXPECT_EQ(fs::read_symlink(alias), photo);
    EXPECT_TRUE(alias.string().starts_with(home.runtime().string())) << alias;

    // The page's display request on the alias shows the picture.
    Context ctx;
    Dispatcher d(ctx);
    register_all_commands(d);
    auto shown = testing::call_command(d, "get_display_image_cmd", {{"path", *path}});
    ASSERT_TRUE(shown.ok) << shown.text;
    // 30 is the width written in the SVG, which shows that the request went through the alias to
    // the real file.
    EXPECT_EQ(json::parse(shown.text)["srcWidth"], 30);

    // A folder goes the same way; a second alias of the same name does not collide.
    parse_launch_args({"/usr/bin/vistelo", photo.string()}, "/", make_showable_alias);
    // The third argument makes the alias when a name cannot be shown.
    auto folder = json::parse(
        parse_launch_args({"/usr/bin/vistelo", dir.string()}, "/", make_showable_alias).value());
    EXPECT_EQ(folder["mode"], "browse");
    EXPECT_EQ(folder["notice"], "文件名含有无法显示的字符");
    // is_directory follows the symlink, so this holds only if the alias leads to the real folder.
    EXPECT_TRUE(fs::is_directory(folder["folder"].get<std::string>()));
    // Without an alias maker the name is skipped as before.
    EXPECT_EQ(parse_launch_args({"/usr/bin/vistelo", photo.string()}, "/"), std::nullopt);
}

TEST(LaunchIntent, TakeCliIntentCommand) {
    Context ctx;
    Dispatcher d(ctx);
    register_all_commands(d);
    // Returns the reply text directly. The callback writes to a local by reference, so this relies
    // on the command replying before dispatch returns; Harness-style waiting would be needed
    // otherwise.
    auto call = [&] {
        std::string out;
        d.dispatch(Call{"take_cli_intent", json::object(), "main", [&](bool ok, std::string text) {
                            EXPECT_TRUE(ok);
                            out = std::move(text);
                        }});
        return out;
    };
    (void)launch_intent_slot().take();
    // An empty slot is a successful reply of null, not an error.
    EXPECT_EQ(call(), "null");
    launch_intent_slot().put(
        "{\"folder\":null,\"mode\":\"view\",\"path\":\"/a.jpg\",\"select\":[]}");
    // The page receives the intent as one text and parses it itself.
    EXPECT_EQ(call(),
              json("{\"folder\":null,\"mode\":\"view\",\"path\":\"/a.jpg\",\"select\":[]}").dump());
    // Taking the intent empties the slot, so a page that asks again does not open the same picture
    // twice.
    EXPECT_EQ(call(), "null");
}

}  // namespace
}  // namespace vistelo

// Screen capture over fake screen, desktop, key and window layers: the window pick and the
// clipping to the monitor, the single capture slot, the frozen frame handed to the overlay and
// its commands, the file naming and folder fall-backs, the hotkeys, the toast placement and
// the open keys' decisions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>

#include "core/src/image_loader.h"
#include "src/app_hosts.h"
#include "src/capture.h"
#include "src/capture/capture_files.h"
#include "src/capture/capture_flow.h"
#include "src/capture/cursor_toast.h"
#include "src/commands/commands.h"
#include "src/dispatcher.h"
#include "src/open_keys.h"
#include "src/settings/store.h"
#include "tests/fakes/fake_app_shell.h"
#include "tests/fakes/fake_capture.h"
#include "tests/fakes/fake_clipboard.h"
#include "tests/fakes/fake_screen.h"
#include "tests/fakes/fake_text_recognizer.h"
#include "tests/support/command_call.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::call_command;
using testing::TempHome;
using testing::write_file;

// The four numbers are edges, not a position and a size: left, top, right, bottom.
DesktopWindow window(std::uint64_t id, std::int32_t l, std::int32_t t, std::int32_t r,
                     std::int32_t b, std::string title = "w") {
    DesktopWindow w;
    w.id = id, w.left = l, w.top = t, w.right = r, w.bottom = b, w.title = std::move(title);
    w.viewable = true;
    return w;
}

// ---- the window pick and the clip ------------------------------------------------------------

TEST(CaptureWindowPick, FromTheActiveWindowDownSkippingWhatCannotBeCaptured) {
    // Given as position and size, unlike the windows: the second monitor covers x from 1000 to
    // 1800 and y from 0 to 600.
    const std::vector<MonitorRect> two{{0, 0, 1000, 800}, {1000, 0, 800, 600}};
    // All three have a size and place that would qualify, so the one flag set on each is the sole
    // reason to skip it.
    DesktopWindow minimized = window(2, 10, 10, 400, 300), tool = window(3, 10, 10, 400, 300),
                  hidden = window(4, 10, 10, 400, 300);
    minimized.minimized = true;
    tool.auxiliary = true;
    hidden.viewable = false;
    struct Case {
        const char* name;
        std::vector<DesktopWindow> stack;  // topmost first
        std::uint64_t active;
        std::vector<std::uint64_t> own;
        // The titles in the table stay empty because the loop compares just the edges.
        std::optional<CaptureWindow> want;
    };
    // A window is first cut to one monitor and then measured. The one from 900 to 1300 has its
    // centre at x 1100, on the second monitor, so its left edge becomes 1000 and its top 0. The
    // smallest size accepted is 48 by 32, which the third window of the size case meets exactly.
    const Case cases[] = {
        {"the active window",
         {window(1, 10, 20, 410, 320)},
         1,
         {},
         CaptureWindow{10, 20, 410, 320, ""}},
        {"no active window", {window(1, 10, 20, 410, 320)}, 0, {}, std::nullopt},
        {"windows above the active one are not looked at",
         {window(9, 0, 0, 900, 700), window(1, 10, 20, 410, 320)},
         1,
         {},
         CaptureWindow{10, 20, 410, 320, ""}},
        {"minimised, auxiliary, unmapped and own windows are skipped",
         {minimized, tool, hidden, window(5, 0, 0, 300, 300), window(6, 50, 60, 150, 160)},
         2,
         {5},
         CaptureWindow{50, 60, 150, 160, ""}},
        {"too small: 47 wide, then 31 high",
         {window(1, 0, 0, 47, 100), window(2, 0, 0, 100, 31), window(3, 0, 0, 48, 32)},
         1,
         {},
         CaptureWindow{0, 0, 48, 32, ""}},
        {"cut to the monitor holding its centre",
         {window(1, 900, -20, 1300, 280)},
         1,
         {},
         CaptureWindow{1000, 0, 1300, 280, ""}},
        {"partly beyond the left edge",
         {window(1, -100, 100, 300, 400)},
         1,
         {},
         CaptureWindow{0, 100, 300, 400, ""}},
        {"outside every monitor: cut to the nearest one, nothing left, next one",
         {window(1, 3000, 3000, 3400, 3300), window(2, 5, 5, 105, 105)},
         1,
         {},
         CaptureWindow{5, 5, 105, 105, ""}},
        {"none eligible", {minimized}, 2, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = pick_capture_window(c.stack, c.active, c.own, two);
        // Stops the test on a mismatch, so both optionals are known to be set or empty together
        // before the edges are read.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->left, c.want->left) << c.name;
        EXPECT_EQ(got->top, c.want->top) << c.name;
        EXPECT_EQ(got->right, c.want->right) << c.name;
        EXPECT_EQ(got->bottom, c.want->bottom) << c.name;
    }
}

TEST(CaptureWindowPick, UnderThePointerInTheFrozenFrame) {
    PendingCapture p;
    // The pointer is given in frame coordinates, so the monitor's origin is added before windows
    // are compared: frame (110, 100) becomes screen (1110, 100).
    p.monitor = {1000, 0, 800, 600};  // the second monitor: frame (0, 0) is screen (1000, 0)
    p.windows = {{1100, 50, 1140, 500, "narrow"},  // 40 wide: never picked
                 {1050, 40, 1450, 340, "top"},
                 {900, 0, 1700, 590, "below"}};
    struct Case {
        double x, y;
        const char* want;  // title, or null for none
    };
    // The edges are half open. Frame (450, 340) is screen (1450, 340), exactly on the right and
    // bottom of "top", so it falls through to "below". With the not-a-number x taken as 0, the
    // point is screen (1000, 10), left of "top" and inside "below".
    const Case cases[] = {
        {110, 100, "top"},            // over "narrow" too, which is too small
        {50, 40, "top"},              // the top-left corner is inside
        {450, 340, "below"},          // right and bottom edges are outside "top"
        {-50, 10, "below"},           // left of the monitor, still on the window
        {750, 595, nullptr},          // below every window
        {std::nan(""), 10, "below"},  // not a number counts as 0
        {1e12, 10, nullptr},          // held to the 32-bit range, far away
    };
    for (const Case& c : cases) {
        auto hit = capture_window_at(p, c.x, c.y);
        if (!c.want) {
            EXPECT_FALSE(hit) << c.x << "," << c.y;
            continue;
        }
        ASSERT_TRUE(hit) << c.x << "," << c.y;
        EXPECT_EQ(hit->title, c.want) << c.x << "," << c.y;
    }
}

TEST(CaptureSelection, IsCutToTheFrame) {
    struct Case {
        double x, y, w, h;
        FrameCrop want;
    };
    const double nan = std::nan("");
    // The start is moved into the frame first, and then the size is cut to what is left: from x
    // 600 a width of 100 becomes 40. A negative start moves to 0 without shortening the selection,
    // so -30 with width 50 still gives 50. Fractions are dropped, and a width that is not a number
    // takes the whole 640.
    const Case cases[] = {
        {10, 20, 100, 50, {10, 20, 100, 50}},
        {600, 400, 100, 100, {600, 400, 40, 80}},  // beyond the right and bottom edges
        {-30, -5, 50, 50, {0, 0, 50, 50}},
        {700, 500, 10, 10, {639, 479, 1, 1}},  // a start outside keeps the last pixel
        {5, 5, 0, 0, {5, 5, 1, 1}},            // a zero-size selection is one pixel
        {5.9, 5.9, 10.7, 10.2, {5, 5, 10, 10}},
        {nan, 3, nan, 4, {0, 3, 640, 4}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_crop(640, 480, c.x, c.y, c.w, c.h), c.want) << c.x << "," << c.y;
}

// ---- files -----------------------------------------------------------------------------------

DecodedImage solid(std::uint32_t w, std::uint32_t h) {
    // Four bytes a pixel, all of the same value; the tests look at size and format, not at the
    // content.
    ScreenPixels px{std::int32_t(w), std::int32_t(h), std::vector<std::uint8_t>(w * h * 4, 200)};
    return *image_of(px);
}

TEST(CaptureFiles, NamesFromTheTimeAndNeverReplaceAFile) {
    TempHome home;
    const fs::path dir = home.root() / "shots";
    // This moment reads 20231114_221320 in UTC. Just the length of the name is checked, so the
    // test holds in any time zone.
    const std::time_t when = 1700000000;
    const std::string base = capture_file_name(when, "png", 1);
    ASSERT_EQ(base.size(), std::string("20231114_221320.png").size()) << base;
    // The first 15 characters are the stem, eight digits, an underscore and six digits. Number 1
    // adds no suffix, so numbering becomes visible from _2 on.
    EXPECT_EQ(capture_file_name(when, "png", 2), base.substr(0, 15) + "_2.png");

    // Both saves get the same second, which forces the second one to take the next free number.
    auto first = save_capture_image(solid(30, 20), dir, "png", when);
    auto second = save_capture_image(solid(30, 20), dir, "png", when);
    ASSERT_TRUE(first && second) << (first ? second.error() : first.error());
    EXPECT_EQ(first->filename(), base);
    EXPECT_EQ(second->filename(), base.substr(0, 15) + "_2.png");
    // A name taken by something else is skipped, and what is there stays.
    write_file(dir / (base.substr(0, 15) + "_3.png"), "someone else's");
    auto fourth = save_capture_image(solid(30, 20), dir, "png", when);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->filename(), base.substr(0, 15) + "_4.png");
    EXPECT_EQ(testing::read_file(dir / (base.substr(0, 15) + "_3.png")), "someone else's");

    auto decoded = decode_image_file(first->string());
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded)->width(), 30u);
    auto jpeg = save_capture_image(solid(30, 20), dir, "jpg", when);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->extension(), ".jpg");
    EXPECT_EQ(testing::read_file(*jpeg).substr(0, 2), "\xFF\xD8");
    // Nothing but the captures is left behind.
    int entries = 0;
    // Five names are expected: the plain one, _2, the foreign _3, _4 and the JPEG. Names with a
    // leading dot are left out of this count and looked for in the next loop, so a leftover is
    // reported by its path.
    for (auto& e : fs::directory_iterator(dir)) entries += e.path().filename().string()[0] != '.';
    EXPECT_EQ(entries, 5);
    for (auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    struct stat st {};
    ASSERT_EQ(::stat(first->c_str(), &st), 0);
    // The finished picture has to be readable by other users too, whatever way it was written.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // A folder that cannot be made.
    write_file(home.root() / "file", "x");
    // The parent is a regular file, so the folder cannot be created even with full permissions.
    auto refused = save_capture_image(solid(4, 4), home.root() / "file" / "sub", "png", when);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("创建保存目录失败 ")) << refused.error();
}

TEST(CaptureFiles, FormatFromTheSettings) {
    struct Case {
        std::optional<std::string> setting;
        const char* want;
    };
    // Known names match in any case, and "jpeg" is shortened to "jpg". Everything else, blank or
    // padded text included, falls back to "jpg".
    const Case cases[] = {
        {std::nullopt, "jpg"}, {"PNG", "png"}, {"png", "png"}, {"jpeg", "jpg"},
        {"webp", "jpg"},       {"   ", "jpg"}, {" png", "jpg"}};  // the value is used untrimmed
    for (const Case& c : cases) {
        AppSettings s;
        s.capture_format = c.setting;
        EXPECT_EQ(effective_capture_format(s), c.want) << c.setting.value_or("(none)");
    }
}

TEST(CaptureFiles, FolderFallBacks) {
    TempHome home;
    const fs::path exe = home.root() / "app";
    fs::create_directories(exe);
    write_file(home.root() / "blocked", "a file where the program's folder would be");
    const fs::path blocked = home.root() / "blocked";
    struct Case {
        const char* name;
        CaptureFolderInputs in;
        fs::path want;
    };
    const fs::path temp = home.root() / "tmp";
    // The inputs stand in the order they are tried: setting, program folder, browser's folder,
    // last folder, pictures, temp. Each case takes away one more from the front. The setting is
    // used as it stands, while the others get vistelo_catch appended, unless the folder already
    // has that name, which avoids nesting one inside the other.
    const Case cases[] = {
        {"the setting, trimmed",
         {"  /srv/shots \t", exe, "/cur", "/last", "/pics", temp},
         "/srv/shots"},
        {"a blank setting: beside the program",
         {"   ", exe, "/cur", "/last", "/pics", temp},
         exe / "vistelo_catch"},
        {"program folder unusable: the browser's folder",
         {{}, blocked, "/cur", "/last", "/pics", temp},
         "/cur/vistelo_catch"},
        {"already the capture folder, any case",
         {{}, blocked, "/cur/Vistelo_Catch", "/last", "/pics", temp},
         "/cur/Vistelo_Catch"},
        {"then the last folder", {{}, blocked, {}, "/last", "/pics", temp}, "/last/vistelo_catch"},
        {"then the pictures", {{}, blocked, {}, {}, "/pics", temp}, "/pics/vistelo_catch"},
        {"then the temp folder",
         {{}, std::nullopt, {}, {}, std::nullopt, temp},
         temp / "vistelo_catch"},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_capture_folder(c.in), c.want) << c.name;
    EXPECT_TRUE(fs::is_directory(exe / "vistelo_catch")) << "asking already creates it";
    // Whether the program's folder can be used is tried by writing a small file, which must be
    // gone again afterwards.
    EXPECT_FALSE(fs::exists(exe / "vistelo_catch" / ".vistelo_write_probe"));
}

// ---- one capture over fakes ------------------------------------------------------------------

class CaptureRun : public ::testing::Test {
  protected:
    // Puts the whole set of services in place before the settings are written, so each test starts
    // with capture switched on and a target folder inside the temporary home.
    CaptureRun() {
        install_shell_services(ctx, shell);
        ctx.put<MainThread>(std::make_shared<fakes::InlineMainThread>());
        ctx.put<CaptureOverlay>(overlay);
        ctx.put<Desktop>(desktop);
        ctx.put<ScreenGrabber>(screen);
        ctx.put<Clipboard>(clipboard);
        ctx.emplace<CaptureState>();
        set_capture_settings(true);
    }

    void set_capture_settings(bool enabled) {
        // Folder and format are written together with the switch, so a test that turns capture off
        // and on again keeps saving PNG files to the same place.
        auto stored = modify_settings([&](AppSettings& s) -> Result<void> {
            s.capture_enabled = enabled;
            s.capture_dir = (home.root() / "shots").string();
            s.capture_format = "png";
            return ok();
        });
        // A fatal assertion returns from its function and so needs one that returns void. That
        // rules out the constructor, and a failure here ends this helper but not the test.
        ASSERT_TRUE(stored) << stored.error();
    }

    std::vector<fs::path> shots() {
        std::vector<fs::path> out;
        // The folder does not exist until the first save, and iterating over a missing one would
        // throw.
        if (fs::exists(home.root() / "shots"))
            for (auto& e : fs::directory_iterator(home.root() / "shots")) out.push_back(e.path());
        return out;
    }

    // Declared first, so the temporary home is in place before the other members are built and
    // goes away after them.
    TempHome home;
    Context ctx;
    fakes::FakeAppShell shell;
    std::shared_ptr<fakes::FakeOverlay> overlay = std::make_shared<fakes::FakeOverlay>();
    std::shared_ptr<fakes::FakeDesktop> desktop = std::make_shared<fakes::FakeDesktop>();
    std::shared_ptr<fakes::FakeScreen> screen = std::make_shared<fakes::FakeScreen>();
    std::shared_ptr<fakes::FakeClipboard> clipboard = std::make_shared<fakes::FakeClipboard>();
};

TEST_F(CaptureRun, FullCopiesTheMonitorUnderThePointerIntoAFileAndTheClipboard) {
    desktop->monitor_list = {{0, 0, 640, 480}, {640, 0, 320, 240}};
    // Lies in the second monitor, which covers x from 640 to 960, so that monitor alone is
    // expected to be copied.
    desktop->pointer_at = ScreenPoint{700, 100};
    screen->colour = {10, 20, 30, 255};
    // The last argument asks for edit mode; without it the picture is just saved and copied.
    run_capture(ctx, "full", false);
    ASSERT_EQ(screen->grabs.size(), 1u);
    EXPECT_EQ(screen->grabs[0], (fakes::FakeScreen::Rect{640, 0, 320, 240}));
    auto files = shots();
    ASSERT_EQ(files.size(), 1u);
    auto saved = decode_image_file(files[0].string());
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)->width(), 320u);
    EXPECT_EQ((*saved)->height(), 240u);
    EXPECT_TRUE(clipboard->form("image/png"));
    auto toasts = shell.events_named("capture-toast");
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].payload["kind"], "success");
    EXPECT_EQ(toasts[0].payload["message"],
              "已保存并复制到剪贴板 · " + files[0].filename().string());
    EXPECT_EQ(overlay->opened_over.size(), 0u);
}

TEST_F(CaptureRun, AVisibleMainWindowBehindOthersIsHiddenAndShownAgain) {
    auto& main = shell.windows.add("main");
    main.visible = true;
    // The link between our window and the desktop's: the main window counts as being in front when
    // the active window has this number.
    main.handle = 77;
    desktop->active = 5;  // another program in front
    run_capture(ctx, "full", false);
    EXPECT_EQ(std::count(main.calls.begin(), main.calls.end(), "hide"), 1);
    EXPECT_TRUE(main.visible) << "shown again after the save";

    // Forgets the first run, so the count below covers the second capture alone.
    main.calls.clear();
    desktop->active = 77;  // in front: part of the picture
    run_capture(ctx, "full", false);
    EXPECT_EQ(std::count(main.calls.begin(), main.calls.end(), "hide"), 0);
}

TEST_F(CaptureRun, WindowModeSavesTheActiveWindowsVisibleFrame) {
    desktop->stack = {window(3, 100, 50, 502, 378, "Editor")};
    desktop->active = 3;
    run_capture(ctx, "window", false);
    ASSERT_EQ(screen->grabs.size(), 1u);
    // Edges turned into a size: 502 - 100 = 402 wide and 378 - 50 = 328 high.
    EXPECT_EQ(screen->grabs[0], (fakes::FakeScreen::Rect{100, 50, 402, 328}));
    ASSERT_EQ(shots().size(), 1u);

    // Without an active window the overlay opens to pick one.
    desktop->active = 0;
    run_capture(ctx, "window", false);
    ASSERT_EQ(overlay->opened_over.size(), 1u);
    auto pending = pending_capture(ctx);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->mode, "window");
    ASSERT_EQ(pending->windows.size(), 1u);
    // The overlay gets the window stack as it was at the freeze, so the pick does not depend on
    // windows that move later.
    EXPECT_EQ(pending->windows[0].title, "Editor");
}

TEST_F(CaptureRun, RegionFreezesTheMonitorForTheOverlayAndTheCommitSavesTheSelection) {
    Dispatcher d(ctx);
    register_all_commands(d);
    // No frame is frozen yet, so there is nothing the overlay could describe.
    EXPECT_FALSE(call_command(d, "capture_overlay_info", json::object()).ok);
    shell.windows.add("main");

    desktop->monitor_list = {{0, 0, 640, 480}, {640, 0, 320, 240}};
    desktop->pointer_at = ScreenPoint{650, 10};
    desktop->stack = {window(8, 700, 20, 900, 200, "Notes")};
    run_capture(ctx, "region", true);
    ASSERT_EQ(overlay->opened_over.size(), 1u);
    EXPECT_EQ(overlay->opened_over[0], (MonitorRect{640, 0, 320, 240}));
    auto pending = pending_capture(ctx);
    ASSERT_TRUE(pending);
    // In the private runtime folder, under this process's name.
    EXPECT_EQ(pending->frozen_path.parent_path(), home.runtime() / "vistelo");
    // The process id in the name keeps two running instances from overwriting each other's frame.
    EXPECT_EQ(pending->frozen_path.filename(),
              "vistelo_capture_" + std::to_string(getpid()) + ".png");
    ASSERT_TRUE(fs::exists(pending->frozen_path));

    auto info = call_command(d, "capture_overlay_info", json::object());
    ASSERT_TRUE(info.ok) << info.text;
    EXPECT_EQ(info.text, "{\"img\":\"" + pending->frozen_path.string() +
                             "\",\"width\":320,\"height\":240,\"edit\":true,\"mode\":\"region\"}");
    // Frame (100, 100) is screen (740, 100), inside "Notes". The answer is in frame coordinates
    // again: 700 - 640 = 60 for x, with the width 900 - 700 = 200. Frame (5, 5) on the lines after
    // is screen (645, 5), left of the window.
    auto hit = call_command(d, "capture_window_rect_at", {{"x", 100}, {"y", 100}});
    EXPECT_EQ(hit.text, "{\"x\":60,\"y\":20,\"w\":200,\"h\":180,\"title\":\"Notes\"}");
    EXPECT_EQ(call_command(d, "capture_window_rect_at", {{"x", 5}, {"y", 5}}).text, "null");
    // The overlay becomes visible with this call from its page, not when it is opened.
    EXPECT_TRUE(call_command(d, "capture_overlay_ready", json::object()).ok);
    EXPECT_TRUE(overlay->visible());

    // The frame is 320 wide, so a selection that starts at 300 has 20 left of the 90 it asks for.
    auto commit =
        call_command(d, "capture_commit", {{"x", 300}, {"y", 10}, {"width", 90}, {"height", 40}});
    ASSERT_TRUE(commit.ok) << commit.text;
    auto reply = json::parse(commit.text);
    EXPECT_EQ(reply["width"], 20) << "cut to the frame";
    EXPECT_EQ(reply["height"], 40);
    EXPECT_TRUE(fs::exists(reply["path"].get<std::string>()));
    EXPECT_FALSE(fs::exists(pending->frozen_path)) << "the frozen frame goes with the overlay";
    EXPECT_FALSE(pending_capture(ctx));
    EXPECT_FALSE(overlay->exists);
    // Edit: the page is told to open it in edit mode.
    auto opened = shell.events_named("cli-open");
    ASSERT_EQ(opened.size(), 1u);

    // The first commit ended the pending capture, so a second one, such as from a double click, is
    // refused and saves nothing.
    auto late =
        call_command(d, "capture_commit", {{"x", 0}, {"y", 0}, {"width", 9}, {"height", 9}});
    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.text, "没有进行中的区域选择");
}

TEST_F(CaptureRun, RecognisedTextOfTheSelectionIsTheReplyAndTheOverlayStays) {
    auto ocr = std::make_shared<fakes::FakeTextRecognizer>();
    ctx.put<TextRecognizer>(ocr);
    Dispatcher d(ctx);
    register_all_commands(d);
    run_capture(ctx, "ocr", false);
    // The engine puts a space between Chinese characters; the reply drops it but keeps the one
    // between Latin words, and joins the lines with a line break.
    ocr->lines = {{"第一 行", {}}, {"second line", {}}};
    auto text = call_command(d, "capture_ocr_commit",
                             {{"x", 20}, {"y", 30}, {"width", 200}, {"height", 100}});
    ASSERT_TRUE(text.ok) << text.text;
    EXPECT_EQ(json::parse(text.text), "第一行\nsecond line");
    EXPECT_GE(ocr->last_width, 200u) << "the selection, not the whole frame, is recognised";
    // The default frame is 640 wide, so anything from 200 up to just below that shows the
    // selection was cut out, without fixing the exact width given to the engine.
    EXPECT_LT(ocr->last_width, 640u);
    EXPECT_TRUE(pending_capture(ctx)) << "the page copies the text, then cancels";
    auto toasts = shell.events_named("capture-toast");
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts.back().payload["message"], "已识别 2 行文字，正在复制到剪贴板");
    // No temporary picture is left in the runtime folder beside the frozen frame.
    int files = 0;
    for (auto& e : fs::directory_iterator(home.runtime() / "vistelo"))
        files += e.path().filename().string().starts_with("vistelo_ocr_");
    EXPECT_EQ(files, 0);

    // Makes the next recognition fail while the overlay from the successful one is still open.
    ocr->error = "引擎坏了";
    auto failed =
        call_command(d, "capture_ocr_commit", {{"x", 0}, {"y", 0}, {"width", 50}, {"height", 50}});
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(pending_capture(ctx)) << "a failure closes the overlay";
    EXPECT_EQ(shell.events_named("capture-toast").back().payload["kind"], "error");
    // Cancelling with nothing pending succeeds, so the page need not know that the failure has
    // already closed the overlay.
    EXPECT_TRUE(call_command(d, "capture_cancel", json::object()).ok);
}

TEST_F(CaptureRun, ASecondCaptureWaitsForTheFirstAndReplacesItsOverlay) {
    // Takes the slot by hand, as a running capture would, and each successful claim has to be
    // paired with end_capture or later captures are ignored.
    ASSERT_TRUE(begin_capture(ctx));
    EXPECT_FALSE(begin_capture(ctx)) << "one capture at a time";
    trigger_capture(ctx, "full", false);  // ignored: the slot is taken
    EXPECT_TRUE(screen->grabs.empty());
    end_capture(ctx);
    EXPECT_TRUE(begin_capture(ctx));
    end_capture(ctx);

    run_capture(ctx, "region", false);
    overlay->reveal();
    // Copied now, because the next capture replaces the pending one it is read from.
    const fs::path first = pending_capture(ctx)->frozen_path;
    run_capture(ctx, "ocr", false);
    EXPECT_EQ(overlay->closed, 1) << "the open overlay went before the new copy";
    EXPECT_EQ(overlay->opened_over.size(), 2u);
    auto pending = pending_capture(ctx);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->mode, "ocr");
    // The name depends on the process and not on the capture, so the new frame takes the place of
    // the old one. Closing the first overlay must therefore not delete the file after the second
    // has been written.
    EXPECT_EQ(pending->frozen_path, first);
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(begin_capture(ctx)) << "a finished capture frees the slot";
    end_capture(ctx);
}

TEST_F(CaptureRun, FailuresShowTheMainWindowAndTheReason) {
    auto& main = shell.windows.add("main");
    // Hidden from the start, so its being visible at the end comes from the failure handling and
    // not from undoing a hide.
    main.visible = false;
    screen->error = "屏幕读不了";
    run_capture(ctx, "full", false);
    auto toasts = shell.events_named("capture-toast");
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].payload["message"], "截屏失败：屏幕读不了");
    EXPECT_EQ(toasts[0].payload["kind"], "error");
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(begin_capture(ctx)) << "a failed capture frees the slot";
    end_capture(ctx);

    set_capture_settings(false);
    trigger_capture(ctx, "full", false);
    // The one grab is the failed attempt above, which the fake counts as well; the trigger added
    // none.
    EXPECT_EQ(screen->grabs.size(), 1u) << "switched off: nothing starts";
}

TEST_F(CaptureRun, HotkeysFromTheSettingsWithTheRefusedOnesListed) {
    auto keys = std::make_shared<fakes::FakeShortcuts>();
    ctx.put<Shortcuts>(keys);
    // The fake refuses these combinations with the given text. One is a default that is taken
    // elsewhere, the other a setting that is no key at all.
    keys->refused["Ctrl+Alt+Digit3"] = "快捷键已被其他程序占用";
    keys->refused["Nonsense+Q"] = "无法识别的按键";
    ASSERT_TRUE(modify_settings([](AppSettings& s) -> Result<void> {
        s.capture_region = "   ";        // blank: the default
        s.capture_ocr = " Nonsense+Q ";  // invalid: tried and reported, trimmed
        s.capture_full_edit = "\tCtrl+Shift+KeyF ";
        return ok();
    }));
    auto failed = register_capture_shortcuts(ctx);
    // Failures come in slot order and name the trimmed text, as it was tried, so the page can show
    // which hotkeys did not work.
    EXPECT_EQ(failed, (std::vector<std::string>{"Ctrl+Alt+Digit3", "Nonsense+Q"}));
    // Seven slots in a fixed order. A refused hotkey leaves an empty text in its place instead of
    // being dropped, here the third and the last, so a position still tells which capture it
    // belongs to.
    EXPECT_EQ(registered_capture_shortcuts(ctx),
              (std::vector<std::string>{"Ctrl+Alt+Digit1", "Ctrl+Alt+Digit2", "", "Ctrl+Shift+KeyF",
                                        "Ctrl+Shift+Digit2", "Ctrl+Shift+Digit3", ""}));
    // A release starts nothing; a press starts a capture on its own thread.
    ASSERT_TRUE(keys->press("Ctrl+Alt+Digit1", false));
    EXPECT_TRUE(screen->grabs.empty());

    set_capture_settings(false);
    EXPECT_TRUE(register_capture_shortcuts(ctx).empty());
    EXPECT_TRUE(keys->held.empty());
    // Seven empty texts: switching off clears the slots but keeps their number.
    EXPECT_EQ(registered_capture_shortcuts(ctx), std::vector<std::string>(7));
}

TEST_F(CaptureRun, TheOverlayIsBuiltAheadOnlyWhenCaptureIsOn) {
    for (bool enabled : {false, true}) {
        // A new context and shell for each pass, so an overlay window made in one cannot be
        // mistaken for one made in the other.
        Context fresh;
        fakes::FakeAppShell own;
        install_shell_services(fresh, own);
        // Goes through the fixture's home and not through the new context; the settings are shared
        // by all contexts in the process.
        set_capture_settings(enabled);
        prepare_capture_overlay(fresh);
        EXPECT_EQ(own.find("capture") != nullptr, enabled) << enabled;
    }
}

// ---- the toast -------------------------------------------------------------------------------

TEST(CursorToast, StaysOnThePointersMonitor) {
    const std::vector<MonitorRect> monitors{{0, 0, 1920, 1080}, {1920, 0, 300, 200}};
    struct Case {
        ScreenPoint anchor;
        double scale;
        Position at;
        Size size;
    };
    // The toast sits 18 right of and 22 below the pointer and measures 460 by 46, all multiplied
    // by the scale: at 1.5 that is 27, 33 and 690 by 69. It is then pushed back inside the
    // monitor: at x 1900 it would end at 2378, so it moves to 1920 - 460 = 1460.
    const Case cases[] = {
        {{100, 100}, 1, {118, 122}, {460, 46}},
        {{1900, 100}, 1, {1460, 122}, {460, 46}},  // pushed left to the monitor's right edge
        {{100, 1070}, 1, {118, 1034}, {460, 46}},  // and up from its bottom
        {{100, 100}, 1.5, {127, 133}, {690, 69}},
        {{2000, 50}, 1, {1920, 72}, {460, 46}},      // narrower than the toast: its left edge
        {{-500, -500}, 1, {-482, -478}, {460, 46}},  // on no monitor: as it falls
    };
    for (const Case& c : cases) {
        auto p = toast_placement(c.anchor, c.scale, monitors);
        EXPECT_EQ(p.at.x, c.at.x) << c.anchor.x << "," << c.anchor.y;
        EXPECT_EQ(p.at.y, c.at.y) << c.anchor.x << "," << c.anchor.y;
        EXPECT_EQ(p.size.width, c.size.width);
        EXPECT_EQ(p.size.height, c.size.height);
    }
}

TEST(CursorToast, ShownAtThePointerOrInThePageWhenItCannotBe) {
    static TempHome home;
    static Context ctx;  // the hide timer outlives the test
    static fakes::FakeAppShell shell;
    install_shell_services(ctx, shell);
    ctx.emplace<CaptureState>();
    auto desktop = std::make_shared<fakes::FakeDesktop>();
    desktop->pointer_at = ScreenPoint{40, 50};
    ctx.put<Desktop>(desktop);
    // No ToastWindow has been put into the context yet, so the message goes to the page as an
    // event.
    show_toast_window(ctx, "已收进托盘", "info", std::nullopt);
    EXPECT_EQ(shell.events_named("capture-toast").size(), 1u) << "no toast window: in the page";

    auto toast = std::make_shared<fakes::FakeToastWindow>();
    ctx.put<ToastWindow>(toast);
    show_toast_window(ctx, "已收进托盘", "info", std::nullopt);
    ASSERT_EQ(toast->shown.size(), 1u);
    // Pointer plus offset: 40 + 18 = 58, and 50 + 22 = 72 on the next line.
    EXPECT_EQ(toast->shown[0].at.x, 58);
    EXPECT_EQ(toast->shown[0].at.y, 72);
    EXPECT_EQ(shell.events_named("capture-toast").size(), 1u);
    // Counts toasts shown in the window; the earlier one that went to the page did not raise it.
    EXPECT_EQ(ctx.find<CaptureState>()->toast_seq, 1u);

    // Without a pointer position there is nowhere to place the window, so the message goes to the
    // page even though a toast window exists.
    desktop->pointer_at.reset();
    show_toast_window(ctx, "读不到指针", "info", std::nullopt);
    EXPECT_EQ(toast->shown.size(), 1u);
    EXPECT_EQ(shell.events_named("capture-toast").size(), 2u);
}

// ---- the open keys ---------------------------------------------------------------------------

TEST(OpenKeys, HeldOnlyForAnImageSelectedInAFileManager) {
    using K = ShellSelection::Kind;
    struct Case {
        bool enabled;
        ShellForeground fg;
        bool hold;
        const char* reason;
    };
    // The first three cases keep a selected image and change one other thing each: the switch, the
    // program in front, the focused control. A focused control that does not take text, such as
    // FileList, does not prevent the hold and is just added to the reason. For several items the
    // count goes into the reason, while the flag after it decides.
    const Case cases[] = {
        {false, {true, {}, {K::single, "/p/a.jpg", 0, false}}, false, "开关关着"},
        {true, {false, {}, {K::single, "/p/a.jpg", 0, false}}, false, "前台不是文件管理器/桌面"},
        {true,
         {true, "GtkEditable", {K::single, "/p/a.jpg", 0, false}},
         false,
         "焦点在输入框（GtkEditable）：用户是在打字，放行"},
        {true, {true, {}, {K::single, "/p/a.jpg", 0, false}}, true, "选中了图片"},
        {true, {true, {}, {K::items, "", 3, true}}, true, "选中了 3 项、里面有图片"},
        {true, {true, {}, {K::items, "", 2, false}}, false, "选中了 2 项、没有图片"},
        {true, {true, {}, {K::items, "", 0, false}}, false, "没选中东西"},
        {true,
         {true, {}, {K::not_image, "notes.txt", 0, false}},
         false,
         "选中的不是图片：notes.txt"},
        {true, {true, {}, {K::unreadable, "", 0, false}}, false, "读不到选中项"},
        {true,
         {true, "FileList", {K::single, "/p/a.jpg", 0, false}},
         true,
         "选中了图片（焦点控件 FileList）"},
    };
    for (const Case& c : cases) {
        auto d = decide_open_keys(c.enabled, c.fg);
        EXPECT_EQ(d.hold, c.hold) << c.reason;
        // Compared word for word, because the reason is the one thing that tells two refusals
        // apart.
        EXPECT_EQ(d.reason, c.reason);
    }
    // Upper and lower case both occur, as does a reverse-domain name. The name has to match as a
    // whole, which is why "nautilus-ish" is turned down below.
    for (const char* cls : {"Nautilus", "org.gnome.Nautilus", "Thunar", "dolphin", "Pcmanfm"})
        EXPECT_TRUE(is_file_manager_class(cls)) << cls;
    for (const char* cls : {"Firefox", "", "nautilus-ish"})
        EXPECT_FALSE(is_file_manager_class(cls)) << cls;
}

TEST(OpenKeys, NeverHeldWhereNoSelectionCanBeReadAndSaySo) {
    TempHome home;
    Context ctx;
    auto keys = std::make_shared<fakes::FakeShortcuts>();
    ctx.put<Shortcuts>(keys);
    auto desktop = std::make_shared<fakes::FakeDesktop>();
    // A file manager in front, so the unreadable selection is the remaining reason not to hold the
    // keys.
    DesktopWindow fm = window(4, 0, 0, 500, 400, "Pictures");
    fm.wm_class = "Thunar";
    desktop->stack = {fm};
    desktop->active = 4;
    ctx.put<Desktop>(desktop);
    ctx.put<ShellSelectionReader>(make_unreadable_selection_reader());
    Dispatcher d(ctx);
    register_all_commands(d);

    auto on = call_command(d, "set_open_keys_enabled", {{"enabled", true}});
    ASSERT_TRUE(on.ok) << on.text;
    // The call succeeds and the reply lists the problem, in the same array that otherwise carries
    // refused keys.
    EXPECT_EQ(json::parse(on.text), json::array({std::string(kOpenKeysUnavailable)}));
    EXPECT_TRUE(keys->held.empty()) << "typing is never taken";
    // The switch stays on although nothing is held: what the user chose and what is possible are
    // reported separately.
    auto status = call_command(d, "get_open_keys_status", json::object());
    EXPECT_EQ(status.text, "{\"enabled\":true,\"holding\":false,\"failed\":[\"" +
                               std::string(kOpenKeysUnavailable) + "\"]}");

    // With a reader that sees an image the same path holds both keys.
    struct Seeing : ShellSelectionReader {
        bool available() const override { return true; }
        // Answers the same for any window number, so what changes below is just which window is in
        // front.
        ShellSelection read(std::uint64_t) override {
            return {ShellSelection::Kind::single, "/p/a.jpg", 0, false};
        }
    };
    ctx.put<ShellSelectionReader>(std::make_shared<Seeing>());
    // One of the two keys is refused; the other must still be held, and only the refused one is
    // reported.
    keys->refused["Shift+E"] = "快捷键已被其他程序占用";
    EXPECT_EQ(spawn_open_keys_thread(ctx), std::vector<std::string>{"Shift+E"});
    EXPECT_TRUE(keys->holds("Shift+V"));
    // Zero means no active window. The change takes effect at the re-evaluation, which is called
    // directly here instead of waiting for the thread to do it.
    desktop->active = 0;
    open_keys_reevaluate(ctx);
    EXPECT_FALSE(keys->holds("Shift+V")) << "released when the file manager leaves the front";

    // Switching off also clears the list of failures, so the refused Shift+E no longer appears in
    // the status.
    auto off = call_command(d, "set_open_keys_enabled", {{"enabled", false}});
    EXPECT_EQ(off.text, "[]");
    EXPECT_EQ(call_command(d, "get_open_keys_status", json::object()).text,
              "{\"enabled\":false,\"holding\":false,\"failed\":[]}");
}

}  // namespace
}  // namespace vistelo

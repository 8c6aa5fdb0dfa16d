/*
 * Checks how pick_pixel_at turns a CSS point into one physical pixel and answers with its colour
 * as quoted #RRGGBB text. The fixture registers the real commands over a fake window list and a
 * fake screen. A test sets the window's position and scale and the screen's colour or error, calls
 * through the dispatcher, then reads the answer and the recorded grabs.
 */
#include <gtest/gtest.h>

#include "src/commands/commands.h"
#include "tests/fakes/fake_screen.h"
#include "tests/fakes/fake_window.h"
#include "tests/support/command_call.h"

namespace vistelo {
namespace {

using testing::call_command;

class ColorPick : public ::testing::Test {
  protected:
    // Members are initialised in declaration order, so ctx and both fakes exist before this body
    // registers them.
    ColorPick() : d(ctx) {
        ctx.put<Windows>(windows);
        ctx.put<ScreenGrabber>(screen);
        register_all_commands(d);
    }
    Context ctx;
    std::shared_ptr<fakes::FakeWindows> windows = std::make_shared<fakes::FakeWindows>();
    std::shared_ptr<fakes::FakeScreen> screen = std::make_shared<fakes::FakeScreen>();
    Dispatcher d;
};

TEST_F(ColorPick, CssPointToThePhysicalPixelUnderIt) {
    auto& main = windows->add("main");
    main.position = {100, 50};
    screen->colour = {255, 128, 0, 255};
    // The offset is scaled and rounded before the window position is added. With y 50 and -0.5 the
    // offset becomes -1 and gives 49, whereas rounding the sum 49.5 would give 50.
    struct Case {
        double scale;
        json x, y;
        std::int32_t px, py;
    } cases[] = {
        {1.25, 10, 10, 113, 63},    // 12.5 rounds up to 13
        {1.0, 0.5, -0.5, 101, 49},  // halves away from zero
        {2.0, 3.2, 7.7, 106, 65},
        {1.5, -10, 0, 85, 50},
        {1.0, 1e12, -1e12, INT32_MAX, INT32_MIN + 50},  // held to the 32-bit range
    };
    for (auto& c : cases) {
        main.scale = c.scale;
        screen->grabs.clear();
        auto r = call_command(d, "pick_pixel_at", {{"x", c.x}, {"y", c.y}});
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(r.text, "\"#FF8000\"");
        ASSERT_EQ(screen->grabs.size(), 1u);
        EXPECT_EQ(screen->grabs[0], (fakes::FakeScreen::Rect{c.px, c.py, 1, 1}))
            << c.x << "," << c.y;
    }
    screen->colour = {10, 171, 254, 255};
    EXPECT_EQ(call_command(d, "pick_pixel_at", {{"x", 1}, {"y", 1}}).text,
              "\"#0AABFE\"");  // upper-case digits
}

TEST_F(ColorPick, FailuresAreTheirOwnTexts) {
    auto none = call_command(d, "pick_pixel_at", {{"x", 1}, {"y", 1}});
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.text, "找不到主窗");

    auto& main = windows->add("main");
    main.geometry_error = "窗口位置不可读";
    EXPECT_EQ(call_command(d, "pick_pixel_at", {{"x", 1}, {"y", 1}}).text, "窗口位置不可读");
    main.geometry_error.reset();
    screen->error = "XGetImage 失败: BadMatch";
    EXPECT_EQ(call_command(d, "pick_pixel_at", {{"x", 1}, {"y", 1}}).text,
              "XGetImage 失败: BadMatch");
    // The screen error is still set, so this text also shows that arguments are read before the
    // grab.
    auto bad = call_command(d, "pick_pixel_at", {{"x", "1"}, {"y", 1}});
    EXPECT_TRUE(bad.text.starts_with("invalid args `x` for command `pick_pixel_at`")) << bad.text;
}

}  // namespace
}  // namespace vistelo

// Runs under its own X server (xvfb-run with a black root window), without a window manager.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "platform/screen_grab.h"

namespace vistelo {
namespace {

using Px = std::array<std::uint8_t, 4>;

std::vector<Px> pixels(const ScreenPixels& s) {
    std::vector<Px> out;
    for (std::size_t i = 0; i + 3 < s.rgba.size(); i += 4)
        out.push_back({s.rgba[i], s.rgba[i + 1], s.rgba[i + 2], s.rgba[i + 3]});
    return out;
}

TEST(ScreenGrab, ReadsTheScreenAsShownAndBlackBeyondIt) {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr) << "no X server";
    const int sw = DisplayWidth(dpy, DefaultScreen(dpy)),
              sh = DisplayHeight(dpy, DefaultScreen(dpy));
    // The server paints a window's background itself when it is mapped.
    ::Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 20, 30, 40, 20, 0, 0, 0xFF8000);
    ::Window corner =
        XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), sw - 2, sh - 1, 2, 1, 0, 0, 0x0AABFE);
    XMapWindow(dpy, w);
    XMapWindow(dpy, corner);
    XSync(dpy, False);

    auto grabber = platform::make_x11_screen_grabber();
    const Px orange{255, 128, 0, 255}, black{0, 0, 0, 255}, blue{10, 171, 254, 255};
    struct Case {
        std::int32_t x, y, width, height;
        std::vector<Px> expect;
    } cases[] = {
        {25, 35, 1, 1, {orange}},
        {18, 30, 4, 1, {black, black, orange, orange}},
        {-2, 30, 3, 1, {black, black, black}},
        {sw - 3, sh - 1, 4, 1, {black, blue, blue, black}},  // past the right edge
        {sw + 100, -50, 2, 1, {black, black}},               // wholly off the screen
        {59, 49, 2, 2, {orange, black, black, black}},
    };
    for (auto& c : cases) {
        auto r = grabber->grab_screen_rect(c.x, c.y, c.width, c.height);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->width, c.width);
        EXPECT_EQ(r->height, c.height);
        EXPECT_EQ(pixels(*r), c.expect) << c.x << "," << c.y;
    }
    for (auto [width, height] : {std::pair{0, 5}, std::pair{3, -1}}) {
        auto bad = grabber->grab_screen_rect(0, 0, width, height);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(),
                  "抓屏区域非法: " + std::to_string(width) + "x" + std::to_string(height));
    }
    XCloseDisplay(dpy);
}

}  // namespace
}  // namespace vistelo

// Runs under its own X server (xvfb-run with a black root window), without a window manager.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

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

TEST(Monitors, ListsWhatTheServerReportsAndPicksTheOneUnderAPoint) {
    auto one = platform::list_monitors();
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(*one, (std::vector<MonitorRect>{{0, 0, 320, 240}}));

    // Two monitors side by side on the one screen, set by the test through RandR.
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    const ::Window root = DefaultRootWindow(dpy);
    // The left one takes the screen's output, which replaces the monitor the server made for it.
    XRRScreenResources* res = XRRGetScreenResources(dpy, root);
    ASSERT_TRUE(res && res->noutput >= 1);
    RROutput output = res->outputs[0];
    XRRMonitorInfo left{}, right{};
    left.name = XInternAtom(dpy, "left", False);
    left.x = 0, left.y = 0, left.width = 200, left.height = 240;
    left.noutput = 1, left.outputs = &output;
    right.name = XInternAtom(dpy, "right", False);
    right.x = 200, right.y = 40, right.width = 120, right.height = 200, right.noutput = 0;
    XRRSetMonitor(dpy, root, &left);
    XRRSetMonitor(dpy, root, &right);
    XSync(dpy, False);
    XRRFreeScreenResources(res);

    auto two = platform::list_monitors();
    ASSERT_TRUE(two) << two.error();
    ASSERT_EQ(two->size(), 2u);
    const MonitorRect l{0, 0, 200, 240}, r{200, 40, 120, 200};
    EXPECT_NE(std::find(two->begin(), two->end(), l), two->end());
    EXPECT_NE(std::find(two->begin(), two->end(), r), two->end());
    struct Case {
        std::int32_t x, y;
        MonitorRect expect;
    } cases[] = {{0, 0, l}, {199, 239, l}, {200, 40, r}, {319, 239, r}};
    for (const auto& c : cases) {
        const MonitorRect* m = platform::monitor_at(*two, c.x, c.y);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(*m, c.expect) << c.x << "," << c.y;
    }
    // A point on no monitor (above the right one) falls back to the first listed.
    EXPECT_EQ(platform::monitor_at(*two, 250, 10), &two->front());
    EXPECT_EQ(platform::monitor_at({}, 0, 0), nullptr);
    XCloseDisplay(dpy);
}

}  // namespace
}  // namespace vistelo

// Runs under its own X server (xvfb-run), without a window manager.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include "platform/x11_force_show.h"

namespace vistelo {
namespace {

TEST(ForceShow, MapsRaisesAndRestoresTheShape) {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr) << "no X server";
    const Window root = DefaultRootWindow(dpy);
    Window target = XCreateSimpleWindow(dpy, root, 10, 10, 200, 100, 0, 0, 0);
    Window cover = XCreateSimpleWindow(dpy, root, 0, 0, 300, 300, 0, 0, 0);
    XMapWindow(dpy, cover);
    // What the shell does while a page prepares its first frame: mapped later, drawn nowhere.
    XShapeCombineRectangles(dpy, target, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, YXBanded);
    XSync(dpy, False);

    EXPECT_TRUE(platform::force_show_x11_window(target));
    XSync(dpy, False);

    XWindowAttributes attrs{};
    ASSERT_TRUE(XGetWindowAttributes(dpy, target, &attrs));
    EXPECT_EQ(attrs.map_state, IsViewable);
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(dpy, target, ShapeBounding, &count, &ordering);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(rects[0].width, 200);
    EXPECT_EQ(rects[0].height, 100);
    XFree(rects);
    Window parent_ret = 0, root_ret = 0, *children = nullptr;
    unsigned int n = 0;
    ASSERT_TRUE(XQueryTree(dpy, root, &root_ret, &parent_ret, &children, &n));
    ASSERT_GE(n, 2u);
    EXPECT_EQ(children[n - 1], target);  // on top of the stack
    XFree(children);

    // A window that no longer exists is no fault of ours.
    XDestroyWindow(dpy, target);
    XSync(dpy, False);
    EXPECT_TRUE(platform::force_show_x11_window(target));
    EXPECT_FALSE(platform::force_show_x11_window(0));
    XCloseDisplay(dpy);
}

}  // namespace
}  // namespace vistelo

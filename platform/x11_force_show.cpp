#include "platform/x11_force_show.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <mutex>

namespace vistelo::platform {

namespace {

std::mutex g_mutex;
Display* g_display = nullptr;
XErrorHandler g_previous = nullptr;

// Errors on our own connection (a window that is already gone) are expected and dropped; the
// toolkit's connection keeps its own handler.
int on_x_error(Display* dpy, XErrorEvent* event) {
    if (dpy == g_display) return 0;
    return g_previous ? g_previous(dpy, event) : 0;
}

Display* display_locked() {
    if (!g_display) {
        g_display = XOpenDisplay(nullptr);
        if (g_display) g_previous = XSetErrorHandler(on_x_error);
    }
    return g_display;
}

}  // namespace

bool force_show_x11_window(std::uint64_t window) {
    if (window == 0) return false;
    std::lock_guard lock(g_mutex);
    Display* dpy = display_locked();
    if (!dpy) return false;
    const Window w = static_cast<Window>(window);
    int event_base = 0, error_base = 0;
    if (XShapeQueryExtension(dpy, &event_base, &error_base)) {
        XShapeCombineMask(dpy, w, ShapeBounding, 0, 0, None, ShapeSet);
        XShapeCombineMask(dpy, w, ShapeInput, 0, 0, None, ShapeSet);
    }
    XMapRaised(dpy, w);
    XRaiseWindow(dpy, w);
    XSync(dpy, False);
    return true;
}

}  // namespace vistelo::platform

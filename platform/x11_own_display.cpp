/*
 * Lends one lazily opened X connection to one caller at a time: the mutex stays locked inside the
 * returned OwnDisplay, which also guards the recorded error.
 */
#include "platform/x11_own_display.h"

#include <utility>

namespace vistelo::platform {

namespace {

std::mutex g_mutex;
Display* g_display = nullptr;
XErrorHandler g_previous = nullptr;
int g_error = 0;

int on_x_error(Display* dpy, XErrorEvent* event) {
    if (dpy == g_display) {
        if (g_error == 0) g_error = event->error_code;
        return 0;
    }
    return g_previous ? g_previous(dpy, event) : 0;
}

}  // namespace

OwnDisplay lock_own_display() {
    OwnDisplay own{std::unique_lock(g_mutex), nullptr};
    // A failed open leaves this null, so the next call tries again.
    if (!g_display) {
        g_display = XOpenDisplay(nullptr);
        if (g_display) g_previous = XSetErrorHandler(on_x_error);
    }
    own.display = g_display;
    return own;
}

int take_own_display_error() { return std::exchange(g_error, 0); }

}  // namespace vistelo::platform

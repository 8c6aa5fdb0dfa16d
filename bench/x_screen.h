// Reading the X screen for the benchmarks that time what the user sees: one pixel of the root
// window, compared with a colour, polled until it matches.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

namespace vistelo::bench {

using Clock = std::chrono::steady_clock;

struct Rgb {
    int r = 0, g = 0, b = 0;
};

inline std::optional<Rgb> parse_rgb(const char* s) {
    Rgb c;
    if (std::sscanf(s, "%d,%d,%d", &c.r, &c.g, &c.b) != 3) return std::nullopt;
    return c;
}

inline Rgb pixel_at(Display* dpy, int x, int y) {
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return {};
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
            static_cast<int>(p & 0xff)};
}

inline bool near(Rgb a, Rgb b, int tol) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

// Milliseconds from `start` until the pixel matches, or a negative value on time-out.
inline double wait_colour(Display* dpy, int x, int y, Rgb want, int tol, Clock::time_point start,
                          int timeout_ms) {
    for (;;) {
        if (near(pixel_at(dpy, x, y), want, tol))
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (Clock::now() - start > std::chrono::milliseconds(timeout_ms)) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace vistelo::bench

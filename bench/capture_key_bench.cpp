// Times a capture key as the user sees it: from pressing the key (XTest) until the screen at a
// point shows the overlay's veil (the pixel darkened to `--veil` of what it was), then closes the
// overlay with Escape and waits for the pixel to come back before the next run.
//   vistelo-bench-capture-key --at X,Y [--runs N] [--veil F] [--tol N] [--timeout MS]
// Prints "overlay_ms N" per run and "overlay_median_ms N"; exit code 1 on a time-out.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/x_screen.h"

using namespace vistelo::bench;

namespace {

void key(Display* dpy, KeySym sym, bool down) {
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down ? True : False, CurrentTime);
    XFlush(dpy);
}

}  // namespace

int main(int argc, char** argv) {
    int x = -1, y = -1, runs = 10, tol = 6, timeout_ms = 10000;
    double veil = 0.58;
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* v = argv[i + 1];
        if (!std::strcmp(argv[i], "--at")) std::sscanf(v, "%d,%d", &x, &y);
        if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(v);
        if (!std::strcmp(argv[i], "--veil")) veil = std::atof(v);
        if (!std::strcmp(argv[i], "--tol")) tol = std::atoi(v);
        if (!std::strcmp(argv[i], "--timeout")) timeout_ms = std::atoi(v);
    }
    if (x < 0 || y < 0 || runs < 1) {
        std::fprintf(stderr, "usage: vistelo-bench-capture-key --at X,Y [--runs N]\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const Rgb before = pixel_at(dpy, x, y);
        const Rgb want{int(before.r * veil + 0.5), int(before.g * veil + 0.5),
                       int(before.b * veil + 0.5)};
        key(dpy, XK_Control_L, true);
        key(dpy, XK_Alt_L, true);
        const auto pressed = Clock::now();
        key(dpy, XK_2, true);
        key(dpy, XK_2, false);
        key(dpy, XK_Alt_L, false);
        key(dpy, XK_Control_L, false);
        double ms = wait_colour(dpy, x, y, want, tol, pressed, timeout_ms);
        if (ms < 0) {
            Rgb seen = pixel_at(dpy, x, y);
            std::fprintf(stderr, "no overlay after %d ms (pixel %d,%d,%d, wanted %d,%d,%d)\n",
                         timeout_ms, seen.r, seen.g, seen.b, want.r, want.g, want.b);
            return 1;
        }
        std::printf("overlay_ms %.1f\n", ms);
        times.push_back(ms);
        key(dpy, XK_Escape, true);
        key(dpy, XK_Escape, false);
        if (wait_colour(dpy, x, y, before, tol, Clock::now(), timeout_ms) < 0) {
            std::fprintf(stderr, "the overlay did not close\n");
            return 1;
        }
        // Lets the closed overlay's web process go before the next press.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    std::sort(times.begin(), times.end());
    std::printf("overlay_median_ms %.1f\n", times[times.size() / 2]);
    XCloseDisplay(dpy);
    return 0;
}

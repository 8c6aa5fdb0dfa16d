// Times an image viewer as the user sees it: from starting the program to the first screen frame
// whose pixel at a point has the picture's colour, and optionally from pressing Right to the
// next picture's colour. Reads the X screen itself, so any viewer is timed the same way.
//   vistelo-bench-frame --expect R,G,B [--next R,G,B] [--tol N] [--settle MS] [--timeout MS]
//                       [--at X,Y] -- program args...
// Prints "first_frame_ms N" and, with --next, "next_ms N"; exit code 1 on a time-out.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Rgb {
    int r = 0, g = 0, b = 0;
};

std::optional<Rgb> parse_rgb(const char* s) {
    Rgb c;
    if (std::sscanf(s, "%d,%d,%d", &c.r, &c.g, &c.b) != 3) return std::nullopt;
    return c;
}

Rgb pixel_at(Display* dpy, int x, int y) {
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return {};
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
}

bool near(Rgb a, Rgb b, int tol) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

// Milliseconds from `start` until the pixel matches, or a negative value on time-out.
double wait_colour(Display* dpy, int x, int y, Rgb want, int tol, Clock::time_point start, int timeout_ms) {
    for (;;) {
        if (near(pixel_at(dpy, x, y), want, tol))
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (Clock::now() - start > std::chrono::milliseconds(timeout_ms)) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

pid_t spawn(char** argv) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv);
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

int usage() {
    std::fputs("usage: vistelo-bench-frame --expect R,G,B [--next R,G,B] [--tol N] [--settle MS] "
               "[--timeout MS] [--at X,Y] -- program args...\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Rgb> expect, next;
    int tol = 28, settle_ms = 1500, timeout_ms = 30000, x = -1, y = -1;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) return usage();
        const char* v = argv[++i];
        if (a == "--expect") expect = parse_rgb(v);
        else if (a == "--next") next = parse_rgb(v);
        else if (a == "--tol") tol = std::atoi(v);
        else if (a == "--settle") settle_ms = std::atoi(v);
        else if (a == "--timeout") timeout_ms = std::atoi(v);
        else if (a == "--at") {
            if (std::sscanf(v, "%d,%d", &x, &y) != 2) return usage();
        } else return usage();
    }
    if (!expect || i >= argc) return usage();
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fputs("no X display\n", stderr);
        return 2;
    }
    if (x < 0) {
        x = DisplayWidth(dpy, DefaultScreen(dpy)) / 2;
        y = DisplayHeight(dpy, DefaultScreen(dpy)) / 2;
    }
    const auto start = Clock::now();
    pid_t child = spawn(argv + i);
    double first = wait_colour(dpy, x, y, *expect, tol, start, timeout_ms);
    int rc = 0;
    if (first < 0) {
        Rgb seen = pixel_at(dpy, x, y);
        std::fprintf(stderr, "first frame: time-out (pixel %d,%d,%d)\n", seen.r, seen.g, seen.b);
        rc = 1;
    } else {
        std::printf("first_frame_ms %.1f\n", first);
    }
    if (rc == 0 && next) {
        // A user does not press on the first frame: give the program its time to look ahead.
        std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
        KeyCode right = XKeysymToKeycode(dpy, XK_Right);
        const auto pressed = Clock::now();
        XTestFakeKeyEvent(dpy, right, True, 0);
        XTestFakeKeyEvent(dpy, right, False, 0);
        XFlush(dpy);
        double n = wait_colour(dpy, x, y, *next, tol, pressed, timeout_ms);
        if (n < 0) {
            Rgb seen = pixel_at(dpy, x, y);
            std::fprintf(stderr, "next image: time-out (pixel %d,%d,%d)\n", seen.r, seen.g, seen.b);
            rc = 1;
        } else {
            std::printf("next_ms %.1f\n", n);
        }
    }
    std::fflush(stdout);
    stop(child);
    XCloseDisplay(dpy);
    return rc;
}

// Times an image viewer as the user sees it: from starting the program to the first screen frame
// whose pixel at a point has the picture's colour, and optionally from pressing Right to the
// next picture's colour. Reads the X screen itself, so any viewer is timed the same way.
//   vistelo-bench-frame --expect R,G,B [--next R,G,B] [--next-key KEYSYM] [--tol N]
//                       [--settle MS] [--timeout MS] [--at X,Y] [--memory NAME]
//                       [--again R,G,B --again-file FILE] -- program args...
// Prints "first_frame_ms N" and, with --next, "next_ms N" (the key is Right unless named); exit
// code 1 on a time-out. With --memory, once the first picture has settled it also prints
// "rss_mb N" and "pss_mb N": the sums over the program's descendant processes whose command name
// starts with NAME (a web view's web process, for example), or over the whole process tree, the
// program itself included, for "*". With --again, it then starts the program a second time on
// FILE and prints "again_ms N": from that start to FILE's colour on the screen (a second launch
// handing its file to the running program).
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
#include <dirent.h>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/x_screen.h"

namespace {

using namespace vistelo::bench;

// Parent of every process, from /proc.
std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* e = readdir(proc)) {
        pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The command name is in parentheses and may hold spaces; the parent follows the state.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2) out[pid] = ppid;
    }
    closedir(proc);
    return out;
}

bool descends_from(pid_t pid, pid_t root, const std::map<pid_t, pid_t>& parent) {
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        auto it = parent.find(pid);
        if (it == parent.end()) return false;
        pid = it->second;
        if (pid == root) return true;
    }
    return false;
}

struct Memory {
    double rss_mb = 0, pss_mb = 0;
    int processes = 0;
};

// Rss and Pss of the descendants of `root` whose command name starts with `name`.
Memory memory_of(pid_t root, const std::string& name) {
    Memory m;
    const auto parent = parents();
    const bool tree = name == "*";
    for (const auto& [pid, ppid] : parent) {
        if (!(tree && pid == root) && !descends_from(pid, root, parent)) continue;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string c;
        std::getline(comm, c);
        if (!tree && c.rfind(name, 0) != 0) continue;
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        // The first line names the address range; the fields follow as "Key:  N kB".
        std::string line;
        while (std::getline(rollup, line)) {
            long kb = 0;
            if (std::sscanf(line.c_str(), "Rss: %ld kB", &kb) == 1)
                m.rss_mb += kb / 1024.0;
            else if (std::sscanf(line.c_str(), "Pss: %ld kB", &kb) == 1)
                m.pss_mb += kb / 1024.0;
        }
        ++m.processes;
    }
    return m;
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
    std::fputs(
        "usage: vistelo-bench-frame --expect R,G,B [--next R,G,B] [--tol N] [--settle MS] "
        "[--timeout MS] [--at X,Y] [--memory NAME] -- program args...\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Rgb> expect, next, again;
    std::string memory_name, next_key = "Right", again_file;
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
        if (a == "--expect")
            expect = parse_rgb(v);
        else if (a == "--next")
            next = parse_rgb(v);
        else if (a == "--tol")
            tol = std::atoi(v);
        else if (a == "--settle")
            settle_ms = std::atoi(v);
        else if (a == "--timeout")
            timeout_ms = std::atoi(v);
        else if (a == "--memory")
            memory_name = v;
        else if (a == "--next-key")
            next_key = v;
        else if (a == "--again")
            again = parse_rgb(v);
        else if (a == "--again-file")
            again_file = v;
        else if (a == "--at") {
            if (std::sscanf(v, "%d,%d", &x, &y) != 2) return usage();
        } else
            return usage();
    }
    if (!expect || i >= argc || (again && again_file.empty())) return usage();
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
    if (rc == 0 && (next || again || !memory_name.empty())) {
        // A user does not press on the first frame: give the program its time to look ahead.
        std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
    }
    if (rc == 0 && !memory_name.empty()) {
        Memory m = memory_of(child, memory_name);
        if (m.processes > 0)
            std::printf("rss_mb %.1f\npss_mb %.1f\n", m.rss_mb, m.pss_mb);
        else
            std::fprintf(stderr, "memory: no process named %s under the program\n",
                         memory_name.c_str());
    }
    if (rc == 0 && next) {
        KeySym sym = XStringToKeysym(next_key.c_str());
        KeyCode right = XKeysymToKeycode(dpy, sym == NoSymbol ? XK_Right : sym);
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
    pid_t second = 0;
    if (rc == 0 && again) {
        std::vector<char*> args{argv[i], again_file.data(), nullptr};
        const auto started = Clock::now();
        second = spawn(args.data());
        double n = wait_colour(dpy, x, y, *again, tol, started, timeout_ms);
        if (n < 0) {
            Rgb seen = pixel_at(dpy, x, y);
            std::fprintf(stderr, "second launch: time-out (pixel %d,%d,%d)\n", seen.r, seen.g,
                         seen.b);
            rc = 1;
        } else {
            std::printf("again_ms %.1f\n", n);
        }
    }
    std::fflush(stdout);
    stop(second);
    stop(child);
    XCloseDisplay(dpy);
    return rc;
}

#include "base/startup_trace.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace vistelo {

namespace {

double boot_ms() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// When the kernel started this process, on the boot-time clock (in clock ticks, so to 10 ms).
double process_start_ms() {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return boot_ms();
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Field 22 of the line; the fields after the command name start at field 3.
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22)
            return std::strtod(field.c_str(), nullptr) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    return boot_ms();
}

struct Trace {
    bool on = std::getenv("VISTELO_STARTUP_TRACE") != nullptr;
    double start = on ? process_start_ms() : 0;
};

const Trace& trace() {
    static const Trace t;
    return t;
}

}  // namespace

bool startup_trace_on() { return trace().on; }

void startup_mark(std::string_view what) {
    if (!trace().on) return;
    std::fprintf(stderr, "startup +%.1f ms %.*s\n", boot_ms() - trace().start, int(what.size()),
                 what.data());
}

}  // namespace vistelo

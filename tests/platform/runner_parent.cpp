// A stand-in for the program: runs its arguments as one child through the runner and waits.
// Tests kill this process to show that its child does not outlive it.
#include <cstdio>

#include "platform/process_runner.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    vistelo::platform::ProcessCommand cmd{argv[1], {argv + 2, argv + argc}, {}, {}};
    auto r = vistelo::platform::run_process_with_timeout(cmd, 600, "child");
    std::printf("%s\n", r ? "ended" : r.error().c_str());
    return 0;
}

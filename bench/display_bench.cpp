// Display conversion timings: a cold request (empty cache) and a warm one (record hit) for one
// image, printed as medians in milliseconds. bench/display.sh runs it beside vipsthumbnail.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/src/format_converter/display.h"
#include "src/system_hooks.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Takes the samples by value, so sorting leaves the caller's vector in its own order. It needs at
// least one sample, and for an even count it returns the upper of the two middle values: 100
// samples give index 50, the 51st smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    vistelo::install_system_hooks();
    if (argc < 3) {
        std::fprintf(stderr, "usage: vistelo-bench-display IMAGE BOUND [RUNS]\n");
        return 2;
    }
    const std::string image = argv[1];
    const auto bound = static_cast<std::uint32_t>(std::stoul(argv[2]));
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    // The process id in the name keeps two benchmarks running at once from emptying each other's
    // cache.
    const fs::path cache =
        fs::temp_directory_path() / ("vistelo-bench-display-" + std::to_string(getpid()));
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);

    std::vector<double> cold, warm;
    vistelo::DisplayResult last;
    for (int i = 0; i < runs; ++i) {
        // Emptied before the clock starts, so the next request is cold and the deletion is not
        // part of its time.
        fs::remove_all(cache);
        auto t = Clock::now();
        auto r = vistelo::prepare_display(image, bound, false, true, true);
        cold.push_back(ms_since(t));
        if (!r) {
            std::fprintf(stderr, "failed: %s\n", r.error().c_str());
            return 1;
        }
        last = *r;
        // Each cold request is followed by twenty warm ones on the cache it has just filled, so 5
        // runs give 5 cold and 100 warm samples.
        for (int k = 0; k < 20; ++k) {
            auto w = Clock::now();
            (void)vistelo::prepare_display(image, bound, false, true, true);
            warm.push_back(ms_since(w));
        }
    }
    fs::remove_all(cache);
    std::printf("display %s bound %u: %ux%u preview=%d\n", image.c_str(), bound, last.w, last.h,
                last.prev ? 1 : 0);
    std::printf("cold_ms %.1f\nwarm_ms %.3f\n", median(cold), median(warm));
    return 0;
}

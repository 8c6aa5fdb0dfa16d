#include "src/test_hooks.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/app_shell.h"
#include "src/context.h"
#include "src/self_restart.h"

namespace vistelo {

namespace {

std::optional<unsigned> g_stall_after;

}  // namespace

void take_test_hooks() {
    if (const char* v = std::getenv("VISTELO_TEST_STALL_MAIN_LOOP_AFTER")) {
        char* end = nullptr;
        unsigned long secs = std::strtoul(v, &end, 10);
        if (end && *end == '\0' && end != v) g_stall_after = static_cast<unsigned>(secs);
        unsetenv("VISTELO_TEST_STALL_MAIN_LOOP_AFTER");
    }
}

void run_test_hooks(Context& ctx) {
    if (const char* probe = std::getenv("VISTELO_TEST_PROBE_FILE"); probe && *probe) {
        nlohmann::json line = {{"pid", getpid()}, {"self_heal_note", nullptr}};
        if (auto note = self_heal_note_text()) line["self_heal_note"] = *note;
        std::ofstream(probe, std::ios::app) << line.dump() << "\n";
    }
    if (g_stall_after) {
        unsigned secs = *g_stall_after;
        std::thread([&ctx, secs] {
            std::this_thread::sleep_for(std::chrono::seconds(secs));
            if (auto* mt = ctx.find<MainThread>())
                mt->post([] {
                    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
                });
        }).detach();
    }
}

}  // namespace vistelo

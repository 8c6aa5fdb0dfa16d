/*
 * Turns environment variables into changed behaviour at start-up and into page reports that are
 * kept back. take_test_hooks must run before run_test_hooks, because it stores the delay from
 * which the latter arms the stall. Waiting happens on detached threads, and its effect is posted
 * to the main thread found in the context at that moment. The context is held by reference there,
 * so it has to outlive those threads.
 */
#include "src/test_hooks.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_shell.h"
#include "src/app_config.h"
#include "src/context.h"
#include "src/self_restart.h"

namespace vistelo {

namespace {

// Empty unless the variable held a complete number.
std::optional<unsigned> g_stall_after;

// The mutex guards the other fields. `released` never goes back to false, and `watching` limits
// each hold to one waiting thread.
struct Hold {
    std::mutex mutex;
    bool released = false;
    bool watching = false;
    std::vector<std::function<void()>> reports;
};

// Keeps `report` back while the file that `variable` names does not exist; false when the
// variable is unset or the file has appeared.
bool hold_report(Context& ctx, Hold& hold, const char* variable, std::function<void()> report) {
    const char* until = std::getenv(variable);
    if (!until || !*until) return false;
    std::lock_guard lock(hold.mutex);
    if (hold.released) return false;
    hold.reports.push_back(std::move(report));
    if (hold.watching) return true;
    hold.watching = true;
    // `hold` is captured by reference, so it must live as long as the thread; both callers pass a
    // static one. The path is copied out of the environment.
    std::thread([&ctx, &hold, file = std::filesystem::path(until)] {
        std::error_code ec;
        // The error code keeps a failed look-up from throwing; it counts as not there yet, and the
        // wait goes on.
        while (!std::filesystem::exists(file, ec))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<std::function<void()>> reports;
        {
            std::lock_guard lock(hold.mutex);
            // Setting the flag and taking the list under one lock means a report arriving now is
            // either in this batch or finds the hold released; none is left behind in the list.
            hold.released = true;
            reports.swap(hold.reports);
        }
        if (auto* mt = ctx.find<MainThread>())
            mt->post([reports = std::move(reports)] {
                for (const auto& report : reports) report();
            });
    }).detach();
    return true;
}

}  // namespace

bool hold_page_report(Context& ctx, std::function<void()> report) {
    // Each function has its own hold, so the two kinds of report are released independently.
    static Hold hold;
    return hold_report(ctx, hold, "VISTELO_TEST_HOLD_PAGE", std::move(report));
}

bool hold_paging_report(Context& ctx, std::function<void()> report) {
    static Hold hold;
    return hold_report(ctx, hold, "VISTELO_TEST_HOLD_PAGING", std::move(report));
}

void take_test_hooks() {
    if (const char* v = std::getenv("VISTELO_TEST_STALL_MAIN_LOOP_AFTER")) {
        char* end = nullptr;
        unsigned long secs = std::strtoul(v, &end, 10);
        // The whole text must be a number: "12" is taken, "12s" and an empty value are not. The
        // variable is removed either way.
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
    // A second view of the application's page under another label, for the tests of what only
    // the main window may do.
    if (const char* label = std::getenv("VISTELO_TEST_SECOND_VIEW"); label && *label) {
        if (auto* shell = ctx.find<AppShell>()) {
            WindowRecord record = main_window_record();
            record.label = label;
            record.focus = false;
            (void)shell->create_window(record);
        }
    }
    if (g_stall_after) {
        unsigned secs = *g_stall_after;
        std::thread([&ctx, secs] {
            std::this_thread::sleep_for(std::chrono::seconds(secs));
            if (auto* mt = ctx.find<MainThread>())
                mt->post([] {
                    // The task never returns, so the main thread gets to no later one.
                    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
                });
        }).detach();
    }
}

}  // namespace vistelo

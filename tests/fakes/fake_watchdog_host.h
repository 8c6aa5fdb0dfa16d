// A watchdog host with a hand-set clock and windows whose visibility the test decides.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "src/watchdog.h"

namespace vistelo::testing {

class FakeWatchdogHost : public WatchdogHost {
  public:
    std::uint64_t clock = 1'700'000'000;
    std::map<std::string, Visibility> windows{{"main", Visibility::Visible}};
    bool refuse_restart = true;  // a restart that goes ahead ends the process; tests count them

    int force_shows = 0;
    int page_reloads = 0;
    int capture_reloads = 0;
    std::vector<std::string> restarts;

    std::uint64_t now() override { return clock; }
    Visibility visibility(const std::string& label) override {
        auto it = windows.find(label);
        return it == windows.end() ? Visibility::Missing : it->second;
    }
    void force_show_main() override { ++force_shows; }
    void start_reload_main_page() override { ++page_reloads; }
    void start_reload_after_capture_stuck() override { ++capture_reloads; }
    void self_restart(const std::string& reason) override { restarts.push_back(reason); }
};

}  // namespace vistelo::testing

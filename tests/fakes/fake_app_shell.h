// An application shell over fake windows: posted work waits until the test runs it, events and
// exit requests are recorded.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app_shell.h"
#include "tests/fakes/fake_window.h"

namespace vistelo::fakes {

struct EmittedEvent {
    std::string window;  // empty: every page
    std::string event;
    nlohmann::json payload;
};

class FakeAppShell : public AppShell {
  public:
    FakeWindows windows;
    std::vector<EmittedEvent> events;
    std::vector<int> exits;
    bool refuse_posts = false;  // set: post() drops the work, as after the loop ended

    bool post(std::function<void()> fn) override {
        if (refuse_posts) return false;
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(fn));
        return true;
    }
    void emit(const std::string& window, const std::string& event,
              const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        events.push_back({window, event, payload});
    }
    Window* find(const std::string& label) override { return windows.find(label); }
    Result<Window*> create_window(const WindowRecord& record) override {
        return &windows.add(record.label);
    }
    void exit(int code) override { exits.push_back(code); }

    // Runs what was posted, as the main loop would, until nothing is left; answers how many ran.
    int run_posted() {
        int ran = 0;
        for (;;) {
            std::vector<std::function<void()>> fns;
            {
                std::lock_guard lock(mutex_);
                fns.swap(posted_);
            }
            if (fns.empty()) return ran;
            for (auto& f : fns) f();
            ran += static_cast<int>(fns.size());
        }
    }

    // The events named `name`, in order.
    std::vector<EmittedEvent> events_named(const std::string& name) {
        std::lock_guard lock(mutex_);
        std::vector<EmittedEvent> out;
        for (const auto& e : events)
            if (e.event == name) out.push_back(e);
        return out;
    }

  private:
    std::mutex mutex_;
    std::vector<std::function<void()>> posted_;
};

}  // namespace vistelo::fakes

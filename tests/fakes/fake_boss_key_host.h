// A boss-key host over an in-memory tray and window; posted work runs when the test says so.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "src/boss_key.h"

namespace vistelo::testing {

struct FakeTray {
    bool present = false;
    std::string build_error;  // non-empty: building fails with it
    int builds = 0, removals = 0;
};

class FakeBossKeyHost : public BossKeyHost {
  public:
    bool has_main = true;
    bool visible = true;
    bool keep_tray = false;
    std::string hide_error;
    int suspends = 0;
    FakeTray fake_tray;

    bool main_window_exists() override { return has_main; }
    bool has_tray() override { return fake_tray.present; }
    Result<void> build_tray() override {
        if (!fake_tray.build_error.empty()) return fail(fake_tray.build_error);
        ++fake_tray.builds;
        fake_tray.present = true;
        return ok();
    }
    void remove_tray() override {
        ++fake_tray.removals;
        fake_tray.present = false;
    }
    bool tray_on_close() override { return keep_tray; }
    Result<void> hide_main_window() override {
        if (!hide_error.empty()) return fail(hide_error);
        visible = false;
        return ok();
    }
    void request_webview_suspend() override { ++suspends; }
    bool post(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(fn));
        return true;
    }

    // Runs what was posted so far, as the main loop would; answers how many ran.
    int run_posted() {
        std::vector<std::function<void()>> fns;
        {
            std::lock_guard lock(mutex_);
            fns.swap(posted_);
        }
        for (auto& f : fns) f();
        return static_cast<int>(fns.size());
    }

  private:
    std::mutex mutex_;
    std::vector<std::function<void()>> posted_;
};

}  // namespace vistelo::testing

#include "src/open_keys.h"

#include <atomic>
#include <mutex>

#include "src/settings/store.h"

namespace vistelo {

namespace {

struct OpenKeysState {
    std::atomic<bool> enabled{false};
    std::atomic<bool> holding{false};
    std::mutex failed_mutex;
    std::vector<std::string> failed;  // combinations whose last registration failed
};

OpenKeysState& state() {
    static OpenKeysState s;
    return s;
}

}  // namespace

std::vector<std::string> spawn_open_keys_thread(Context&) {
    auto& s = state();
    s.enabled.store(is_on(load_settings().open_keys_enabled));
    // Nothing can hold the keys yet, so there is no registration that could have failed.
    s.holding.store(false);
    std::lock_guard lock(s.failed_mutex);
    return s.failed;
}

bool open_keys_switched_on() { return state().enabled.load(); }

}  // namespace vistelo

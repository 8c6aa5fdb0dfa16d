// Calling one command through a real dispatcher and waiting for its answer, as a page would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "src/dispatcher.h"

namespace vistelo::testing {

struct Reply {
    bool ok = false;
    std::string text;  // the JSON text of the result, or the bare message
};

// Dispatches the call from the window "main" and waits up to `limit` for the answer.
inline Reply call_command(Dispatcher& d, const std::string& name, json args,
                          std::chrono::seconds limit = std::chrono::seconds(30)) {
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Reply> r;
    };
    auto wait = std::make_shared<Wait>();  // a late answer after the time-out still finds it
    d.dispatch(Call{name, std::move(args), "main", [wait](bool ok, std::string text) {
                        std::lock_guard lock(wait->m);
                        wait->r = Reply{ok, std::move(text)};
                        wait->cv.notify_all();
                    }});
    std::unique_lock lock(wait->m);
    wait->cv.wait_for(lock, limit, [&] { return wait->r.has_value(); });
    return wait->r.value_or(Reply{false, "no answer"});
}

}  // namespace vistelo::testing

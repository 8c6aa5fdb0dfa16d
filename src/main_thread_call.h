// Running a piece of work on the main thread from another thread and waiting for its answer.
#pragma once

#include <future>
#include <memory>
#include <optional>

#include "shell/app_shell.h"
#include "src/context.h"

namespace vistelo {

// Runs `fn` on the main thread (inline when already there) and waits for its answer; none when
// the main loop is gone.
template <class T, class F>
std::optional<T> ask_main_thread(Context& ctx, F fn) {
    auto* main_thread = ctx.find<MainThread>();
    if (!main_thread) return std::nullopt;
    auto promise = std::make_shared<std::promise<T>>();
    auto answer = promise->get_future();
    if (!main_thread->post([promise, fn = std::move(fn)] { promise->set_value(fn()); }))
        return std::nullopt;
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::nullopt;  // the loop ended with the work still queued
    }
}

}  // namespace vistelo

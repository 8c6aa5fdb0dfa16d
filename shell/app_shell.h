// What the application needs of the desktop shell besides its windows: running work on the
// main thread and sending events to pages.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace vistelo {

class MainThread {
public:
    virtual ~MainThread() = default;
    // Runs `fn` on the main thread. Called on the main thread, it runs inline. False when the
    // main loop is gone and the work was dropped.
    virtual bool post(std::function<void()> fn) = 0;
};

class EventSink {
public:
    virtual ~EventSink() = default;
    // Sends a named event with its payload to the page of the window with that label.
    virtual void emit(const std::string& window, const std::string& event, const nlohmann::json& payload) = 0;
};

}  // namespace vistelo

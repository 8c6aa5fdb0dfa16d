// The global-shortcut facility as the capture hotkeys and the open keys use it: system-wide
// combinations held by this program, each with a handler that receives presses and releases.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "src/context.h"

namespace vistelo {

class Shortcuts {
  public:
    virtual ~Shortcuts() = default;
    // Holds the combination (syntax of platform::parse_accelerator); the reason in words when it
    // cannot be parsed or another program holds it.
    virtual Result<void> add(const std::string& accelerator,
                             std::function<void(bool pressed)> on_key) = 0;
    virtual bool holds(const std::string& accelerator) = 0;
    virtual void remove(const std::string& accelerator) = 0;
    virtual void remove_all() = 0;
};

// The X11 facility: key grabs on the root window over a connection of their own, run on the
// main thread, its events read from the main loop. Call on the main thread once the toolkit is
// up. Without an X server every add fails with the reason.
std::shared_ptr<Shortcuts> make_x11_shortcuts(Context& ctx);

}  // namespace vistelo

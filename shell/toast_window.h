// A small message window next to the pointer that floats over every other window: it never
// takes the keyboard focus and the pointer's clicks go through it to what lies below.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "shell/window.h"

namespace vistelo {

class ToastWindow {
  public:
    virtual ~ToastWindow() = default;
    // Shows `message` in a pill at the left of a `size` box whose top-left corner is `at`
    // (physical pixels), drawn at `scale`; `kind` ("info", "error", anything else) colours its
    // dot. A toast already shown is replaced. Any thread.
    virtual Result<void> show(const std::string& message, const std::string& kind, Position at,
                              Size size, double scale) = 0;
    virtual void hide() = 0;
    // The X11 window id, 0 while none exists.
    virtual std::uint64_t native_handle() const = 0;
};

class MainThread;

// An override-redirect X11 window of the GTK toolkit, driven on `main_thread`. Create on the
// main thread.
std::shared_ptr<ToastWindow> make_gtk_toast_window(MainThread& main_thread);

}  // namespace vistelo

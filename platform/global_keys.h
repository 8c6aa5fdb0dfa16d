// System-wide key combinations: passive key grabs on the X root window over a connection of
// their own, so another program's window in front still sends the combination to us.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// Xlib's Display, declared here so that its macros stay out of the files that use this one.
struct _XDisplay;

namespace vistelo::platform {

enum KeyModifier : std::uint8_t {
    kModCtrl = 1,
    kModAlt = 2,
    kModShift = 4,
    kModSuper = 8,
};

// A combination independent of any X server: which modifiers, and the key as an X key symbol.
struct Accelerator {
    std::uint8_t modifiers = 0;  // KeyModifier bits
    unsigned long keysym = 0;
    bool operator==(const Accelerator&) const = default;
};

// Reads "Ctrl+Alt+Digit1": modifiers (Ctrl, Alt, Shift, Super) and one key joined by plus
// signs, case-insensitive; the key named as a web key event's `code` (Digit1, KeyA, Backquote,
// F5, Space...) or as a single letter or digit.
Result<Accelerator> parse_accelerator(std::string_view text);

struct KeyBinding {
    std::string accelerator;
    std::function<void(bool pressed)> on_key;
};

// A combination that could not be held, with the reason in words.
struct KeyFailure {
    std::string accelerator;
    std::string reason;
};

class GlobalKeys {
  public:
    // Opens the connection; fails when no X server can be reached.
    static Result<std::unique_ptr<GlobalKeys>> open();
    ~GlobalKeys();
    GlobalKeys(const GlobalKeys&) = delete;
    GlobalKeys& operator=(const GlobalKeys&) = delete;

    // Grabs the combination with every state of Caps Lock, Num Lock and Scroll Lock, or none of
    // them: a combination another program already holds in any of those states is refused.
    Result<void> add(std::string_view accelerator, std::function<void(bool pressed)> on_key);
    // Adds each binding in order; the ones refused, in the same order. The others are held.
    std::vector<KeyFailure> add_all(std::span<const KeyBinding> bindings);
    // Whether the combination `accelerator` names is held by us now.
    bool holds(std::string_view accelerator) const;
    // Lets the combination go when we hold it.
    void remove(std::string_view accelerator);
    void remove_all();

    // The connection's descriptor, readable when events may be waiting.
    int fd() const;
    // Calls the handlers of every key event that has arrived, without blocking.
    void dispatch();

  private:
    struct Held {
        std::string accelerator;
        unsigned keycode = 0;
        unsigned modifiers = 0;  // X modifier mask
        std::function<void(bool pressed)> on_key;
        bool down = false;  // its press was delivered, its release not yet
    };
    explicit GlobalKeys(_XDisplay* display);
    unsigned x_modifiers(std::uint8_t modifiers) const;
    void ungrab(unsigned keycode, unsigned modifiers);

    _XDisplay* display_;
    unsigned alt_mask_ = 0, super_mask_ = 0;
    std::vector<unsigned> lock_variants_;  // every combination of the lock modifiers
    std::vector<Held> held_;
};

}  // namespace vistelo::platform

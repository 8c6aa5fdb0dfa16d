// The desktop, the global keys, the overlay and the toast window of a capture, as a test sets
// them up and reads back what the capture did with them.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_windows.h"
#include "shell/toast_window.h"
#include "src/capture/capture_session.h"
#include "src/capture/shortcuts.h"

namespace vistelo::fakes {

// Answers from plain fields that a test sets beforehand. There is no lock, so they must not be
// changed while another thread is asking.
class FakeDesktop : public Desktop {
  public:
    Result<ScreenPoint> pointer() override {
        // An empty pointer_at stands for a desktop that cannot tell where the pointer is.
        if (!pointer_at) return fail("no pointer");
        return *pointer_at;
    }
    Result<std::vector<MonitorRect>> monitors() override { return monitor_list; }
    std::uint64_t active_window() override { return active; }
    std::vector<DesktopWindow> windows() override { return stack; }

    std::optional<ScreenPoint> pointer_at = ScreenPoint{10, 10};
    std::vector<MonitorRect> monitor_list{{0, 0, 640, 480}};
    std::uint64_t active = 0;
    std::vector<DesktopWindow> stack;  // topmost first
};

class FakeShortcuts : public Shortcuts {
  public:
    Result<void> add(const std::string& accelerator,
                     std::function<void(bool pressed)> on_key) override {
        std::lock_guard lock(mutex);
        // A refused combination is not stored, so holds() stays false for it. Adding one that is
        // already held succeeds and replaces its callback.
        if (auto it = refused.find(accelerator); it != refused.end()) return fail(it->second);
        held[accelerator] = std::move(on_key);
        return ok();
    }
    bool holds(const std::string& accelerator) override {
        std::lock_guard lock(mutex);
        return held.count(accelerator) > 0;
    }
    void remove(const std::string& accelerator) override {
        std::lock_guard lock(mutex);
        held.erase(accelerator);
    }
    void remove_all() override {
        std::lock_guard lock(mutex);
        held.clear();
        // Counts calls, including those that found nothing held.
        ++removed_all;
    }
    // Presses (and releases) a held combination as the user would.
    bool press(const std::string& accelerator, bool pressed = true) {
        std::function<void(bool)> fn;
        {
            std::lock_guard lock(mutex);
            auto it = held.find(accelerator);
            if (it == held.end()) return false;
            // The callback is copied under the lock but called after its release: it may add or
            // remove combinations itself, and locking this mutex twice on one thread would
            // deadlock.
            fn = it->second;
        }
        fn(pressed);
        return true;
    }

    std::mutex mutex;
    std::map<std::string, std::function<void(bool)>> held;
    std::map<std::string, std::string> refused;  // accelerator -> reason
    int removed_all = 0;
};

class FakeOverlay : public CaptureOverlay {
  public:
    // A refusal leaves an earlier overlay as it was. Otherwise the new one takes its place and
    // starts hidden until reveal(), even if the old one was showing.
    Result<void> open(const MonitorRect& monitor) override {
        std::lock_guard lock(mutex);
        if (refuse) return fail(*refuse);
        if (exists) ++replaced;
        exists = true;
        shown = false;
        opened_over.push_back(monitor);
        return ok();
    }
    void reveal() override {
        std::lock_guard lock(mutex);
        // Revealing before open() or after close() does nothing.
        if (exists) shown = true;
    }
    bool visible() override {
        std::lock_guard lock(mutex);
        return exists && shown;
    }
    void close() override {
        std::lock_guard lock(mutex);
        // Closing twice counts once, so `closed` tells how many overlays really went away by
        // close(); those replaced by open() are counted apart.
        if (exists) ++closed;
        exists = shown = false;
    }

    std::mutex mutex;
    bool exists = false, shown = false;
    int closed = 0, replaced = 0;
    std::vector<MonitorRect> opened_over;
    std::optional<std::string> refuse;
};

// Keeps a record of each show() call in order; hide() changes `visible` alone, so a test can still
// read the messages afterwards.
class FakeToastWindow : public ToastWindow {
  public:
    Result<void> show(const std::string& message, const std::string& kind, Position at, Size size,
                      double scale) override {
        std::lock_guard lock(mutex);
        shown.push_back({message, kind, at, size, scale});
        visible = true;
        return ok();
    }
    void hide() override {
        std::lock_guard lock(mutex);
        visible = false;
    }
    std::uint64_t native_handle() const override { return 0; }

    struct Shown {
        std::string message, kind;
        Position at;
        Size size;
        double scale;
    };
    std::mutex mutex;
    std::vector<Shown> shown;
    bool visible = false;
};

}  // namespace vistelo::fakes

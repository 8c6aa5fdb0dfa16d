#include <utility>

#include "platform/global_keys.h"
#include "platform/main_loop_watch.h"
#include "src/capture/shortcuts.h"
#include "src/main_thread_call.h"

namespace vistelo {

namespace {

// Every call runs on the main thread, where the key events are dispatched too, so the grabs and
// the handlers never race.
class X11Shortcuts : public Shortcuts {
  public:
    X11Shortcuts(Context& ctx, std::unique_ptr<platform::GlobalKeys> keys, std::string error)
        : ctx_(ctx), keys_(std::move(keys)), error_(std::move(error)) {}

    Result<void> add(const std::string& accelerator,
                     std::function<void(bool pressed)> on_key) override {
        auto done = on_main<Result<void>>([&]() -> Result<void> {
            if (!keys_) return fail(error_);
            auto added = keys_->add(accelerator, std::move(on_key));
            // Events read while the grab waited for the server's answer are queued inside
            // Xlib, where the descriptor's watch does not see them.
            keys_->dispatch();
            return added;
        });
        return done ? std::move(*done) : fail("主线程已结束");
    }

    bool holds(const std::string& accelerator) override {
        return on_main<bool>([&] { return keys_ && keys_->holds(accelerator); }).value_or(false);
    }

    void remove(const std::string& accelerator) override {
        (void)on_main<bool>([&] {
            if (keys_) keys_->remove(accelerator);
            return true;
        });
    }

    void remove_all() override {
        (void)on_main<bool>([&] {
            if (keys_) keys_->remove_all();
            return true;
        });
    }

  private:
    template <class T, class F>
    std::optional<T> on_main(F fn) {
        return ask_main_thread<T>(ctx_, std::move(fn));
    }

    Context& ctx_;
    std::unique_ptr<platform::GlobalKeys> keys_;
    std::string error_;
};

}  // namespace

std::shared_ptr<Shortcuts> make_x11_shortcuts(Context& ctx) {
    auto opened = platform::GlobalKeys::open();
    if (!opened) return std::make_shared<X11Shortcuts>(ctx, nullptr, opened.error());
    std::unique_ptr<platform::GlobalKeys> keys = std::move(*opened);
    platform::GlobalKeys* raw = keys.get();
    platform::watch_readable_on_main_loop(raw->fd(), [raw] { raw->dispatch(); });
    return std::make_shared<X11Shortcuts>(ctx, std::move(keys), std::string());
}

}  // namespace vistelo

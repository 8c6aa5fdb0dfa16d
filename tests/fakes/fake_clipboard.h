// A clipboard that keeps what was offered and hands out a picture the test chose, with a main
// thread that runs posted work at once (and notes the thread it ran on).
#pragma once

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "shell/app_shell.h"
#include "shell/clipboard.h"

namespace vistelo::fakes {

class InlineMainThread : public MainThread {
  public:
    bool post(std::function<void()> fn) override {
        if (gone) return false;
        fn();
        return true;
    }
    bool gone = false;
};

class FakeClipboard : public Clipboard {
  public:
    Result<void> offer(std::vector<ClipboardFormat> formats) override {
        std::lock_guard lock(mutex);
        if (refuse) return fail(*refuse);
        offered = std::move(formats);
        return ok();
    }
    void read_image(std::function<void(Result<ClipboardPixels>)> done) override {
        std::optional<ClipboardPixels> p;
        {
            std::lock_guard lock(mutex);
            p = picture;
        }
        if (p)
            done(*p);
        else
            done(fail("no picture"));
    }
    void store() override { ++stored; }

    // The offered form of that type, if any.
    std::optional<std::string> form(const std::string& mime) {
        std::lock_guard lock(mutex);
        for (const auto& f : offered)
            if (f.mime == mime) return f.bytes;
        return std::nullopt;
    }

    std::mutex mutex;
    std::vector<ClipboardFormat> offered;
    std::optional<ClipboardPixels> picture;  // what a read answers; none: no picture
    std::optional<std::string> refuse;       // set: every offer fails with this
    int stored = 0;
};

}  // namespace vistelo::fakes

// Calling commands through the real dispatcher with every body registered, waiting for the
// answer, in a private home.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include "src/commands/commands.h"
#include "tests/support/test_env.h"

namespace vistelo::testing {

struct Reply {
    bool ok = false;
    std::string text;
};

class CommandHarness {
  public:
    CommandHarness() : d(ctx) { register_all_commands(d); }
    // Blocks until the callback has stored the answer or 20 seconds have passed. Without an answer
    // the Reply is not ok and says "no answer", so a test fails instead of hanging.
    Reply call(const std::string& name, json args) {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Reply> r;
        d.dispatch(Call{name, std::move(args), "main", [&](bool ok, std::string text) {
                            std::lock_guard lock(m);
                            r = Reply{ok, std::move(text)};
                            // Notified under the lock, so call() cannot wake and destroy cv while
                            // notify_all is still running.
                            cv.notify_all();
                        }});
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return r.has_value(); });
        return r.value_or(Reply{false, "no answer"});
    }

    // Declared first, so the private home is set up before the context and the dispatcher and
    // destroyed after them.
    TempHome home;
    Context ctx;
    Dispatcher d;
};

// A baseline 4:4:4 JPEG of 8-bit RGB pixels, rows packed.
inline std::string jpeg_of(int w, int h, const std::vector<unsigned char>& rgb, int quality = 90) {
    tjhandle tj = tjInitCompress();
    // A null buffer makes TurboJPEG allocate the output, hence tjFree once the bytes are copied.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_444, quality, 0);
    std::string s(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    return s;
}

}  // namespace vistelo::testing

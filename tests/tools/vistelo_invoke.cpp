// vistelo-invoke NAME 'JSON': runs one command through the real dispatcher, without a window,
// and prints the reply JSON; on failure prints the error text and exits 1.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "src/commands/commands.h"
#include "tests/tools/headless_context.h"

// Exits 2 for a wrong argument count or unparsable JSON, before any command runs.
int main(int argc, char** argv) {
    using namespace vistelo;
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: vistelo-invoke NAME ['JSON']\n";
        return 2;
    }
    json payload = json::object();
    if (argc == 3) {
        // With exceptions turned off, bad text gives a discarded value, tested below.
        payload = json::parse(argv[2], nullptr, false);
        if (payload.is_discarded()) {
            std::cerr << "the arguments are not JSON\n";
            return 2;
        }
    }
    Context ctx;
    install_headless_services(ctx);
    Dispatcher dispatcher(ctx);
    register_all_commands(dispatcher);

    std::mutex m;
    std::condition_variable cv;
    bool done = false, ok = false;
    std::string reply;
    // The callback writes to locals by reference, so main waits for it before returning. The mutex
    // is not held here, so a reply made inside dispatch cannot deadlock.
    dispatcher.dispatch(Call{argv[1], payload, "main", [&](bool success, std::string text) {
                                 std::lock_guard lock(m);
                                 ok = success;
                                 reply = std::move(text);
                                 done = true;
                                 cv.notify_all();
                             }});
    std::unique_lock lock(m);
    // Testing done also covers a reply that came before the wait, whose notification nobody heard.
    cv.wait(lock, [&] { return done; });
    if (ok) {
        std::cout << reply << "\n";
        return 0;
    }
    // The error text goes to standard output too; only the exit code marks failure.
    std::cout << reply << "\n";
    return 1;
}

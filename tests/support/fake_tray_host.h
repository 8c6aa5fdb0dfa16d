// Drives the fake tray host (tests/tools/fake_sni_host.cpp) from a test that serves tray items on
// its own main context: every wait keeps that context running, so the items can answer the host.
// Needs VISTELO_FAKE_SNI_HOST, the path of the host program, defined by the build.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vistelo::testing {

// Runs the default main context until `done` holds or `ms` pass; answers `done()`.
inline bool pump_until(const std::function<bool()>& done, int ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct ClientRun {
    int exit_code = -1;
    std::string out, err;
    std::vector<std::string> lines() const {
        std::vector<std::string> v;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);) v.push_back(l);
        return v;
    }
};

// One client-mode run of the fake host, with the main context running meanwhile.
inline ClientRun run_host_client(std::vector<std::string> args) {
    std::vector<const char*> argv{VISTELO_FAKE_SNI_HOST};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    ClientRun run;
    GError* error = nullptr;
    GSubprocess* p = g_subprocess_newv(
        argv.data(),
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE), &error);
    if (!p) {
        run.err = error->message;
        g_error_free(error);
        return run;
    }
    struct Done {
        bool finished = false;
        gchar* out = nullptr;
        gchar* err = nullptr;
    } done;
    g_subprocess_communicate_utf8_async(
        p, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* d = static_cast<Done*>(data);
            g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &d->out, &d->err,
                                                 nullptr);
            d->finished = true;
        },
        &done);
    pump_until([&] { return done.finished; }, 30000);
    pump_until([&] { return g_subprocess_get_if_exited(p); }, 5000);
    run.exit_code = g_subprocess_get_if_exited(p) ? g_subprocess_get_exit_status(p) : -1;
    run.out = done.out ? done.out : "";
    run.err = done.err ? done.err : "";
    g_free(done.out);
    g_free(done.err);
    g_object_unref(p);
    return run;
}

// The fake host serving the watcher, with its event log in `log_path`.
class FakeTrayHost {
  public:
    explicit FakeTrayHost(std::filesystem::path log_path) : log_path_(std::move(log_path)) {
        std::filesystem::remove(log_path_);
        const char* argv[] = {VISTELO_FAKE_SNI_HOST, "serve", "--log", log_path_.c_str(), nullptr};
        process_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, nullptr);
        ready_ = process_ && wait_for_line("ready");
    }
    ~FakeTrayHost() { stop(); }
    FakeTrayHost(const FakeTrayHost&) = delete;
    FakeTrayHost& operator=(const FakeTrayHost&) = delete;

    bool ready() const { return ready_; }

    void stop() {
        if (!process_) return;
        g_subprocess_send_signal(process_, SIGTERM);
        pump_until([&] { return g_subprocess_get_identifier(process_) == nullptr; }, 5000);
        g_subprocess_wait(process_, nullptr, nullptr);
        g_object_unref(process_);
        process_ = nullptr;
    }

    std::vector<std::string> log_lines() const {
        std::vector<std::string> v;
        std::ifstream in(log_path_);
        for (std::string l; std::getline(in, l);) v.push_back(l);
        return v;
    }
    bool has_line(const std::string& line) const {
        for (const auto& l : log_lines())
            if (l == line) return true;
        return false;
    }
    bool wait_for_line(const std::string& line, int ms = 10000) const {
        return pump_until([&] { return has_line(line); }, ms);
    }

  private:
    std::filesystem::path log_path_;
    GSubprocess* process_ = nullptr;
    bool ready_ = false;
};

}  // namespace vistelo::testing

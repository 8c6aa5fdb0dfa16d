// Folder browsing figures: listing a folder of many image names, and thumbnails of large JPEGs
// against vipsthumbnail. Prints figures and ratios; never fails on a time.
//
//   folders_bench listing <work dir> [names]
//   folders_bench thumbs <work dir> [files] [in flight]
#include <fcntl.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/photo_fixtures.h"
#include "src/commands/commands.h"
#include "src/dispatcher.h"
#include "src/system_hooks.h"

namespace fs = std::filesystem;
using namespace vistelo;
using bench::make_photo;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Calls one command and waits for its answer; answers with the reply's length, or -1.
long call(Dispatcher& d, const std::string& name, json args) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    long len = -1;
    d.dispatch(Call{name, std::move(args), "main", [&](bool ok, std::string text) {
                        std::lock_guard lock(m);
                        // Only the length is kept, so the text is not copied out; -1 cannot be
                        // mistaken for an empty reply, which has length 0.
                        len = ok ? static_cast<long>(text.size()) : -1;
                        if (!ok)
                            std::fprintf(stderr, "%s failed: %s\n", name.c_str(), text.c_str());
                        done = true;
                        // Notified under the lock, so the waiting thread cannot leave and destroy
                        // `cv` before this call is done with it.
                        cv.notify_all();
                    }});
    std::unique_lock lock(m);
    // Returns at once if the answer came before the wait; until then the locals captured by the
    // callback must stay alive.
    cv.wait(lock, [&] { return done; });
    return len;
}

// Builds the folder if needed, then times seven scans of it through the dispatcher.
int run_listing(const fs::path& work, int count) {
    fs::path dir = work / "listing";
    fs::create_directories(dir);
    // `count` image names (camera-style and people-style) and one name in twenty more that is
    // no image, which the listing has to pass over.
    const int others = count / 20;
    // Compares only the number of entries: 100000 names need 5000 others, so 105000 in all. Any
    // other number, as after a run with another count, rebuilds the folder from nothing.
    if (std::distance(fs::directory_iterator(dir), fs::directory_iterator()) != count + others) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        const char* exts[] = {"jpg", "JPG", "png", "cr3", "webp", "heic"};
        auto touch = [&](const char* name) {
            // The files are created empty, since the listing is measured on names alone.
            int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
        };
        char name[64];
        for (int i = 0; i < count; ++i) {
            // Every seventh name is people-style, with spaces, brackets and non-ASCII letters. For
            // i = 14 it is "假期 2 (4).png", for i = 15 "IMG_000015.cr3". i / 7 differs for each
            // multiple of 7, so no name repeats and the entry count checked above holds.
            if (i % 7 == 0)
                std::snprintf(name, sizeof name, "假期 %d (%d).%s", i / 7, i % 5, exts[i % 6]);
            else
                std::snprintf(name, sizeof name, "IMG_%06d.%s", i, exts[i % 6]);
            touch(name);
        }
        for (int i = 0; i < others; ++i) {
            std::snprintf(name, sizeof name, "notes %d.txt", i);
            touch(name);
        }
    }
    Context ctx;
    Dispatcher d(ctx);
    register_all_commands(d);
    std::vector<double> times;
    long bytes = 0;
    // Seven rounds, so the median below is a real middle value, index 3 of the sorted times.
    for (int round = 0; round < 7; ++round) {
        auto t = Clock::now();
        bytes = call(d, "scan_folder", {{"dirPath", dir.string()}, {"watch", false}});
        times.push_back(ms_since(t));
    }
    std::sort(times.begin(), times.end());
    std::printf("listing: %d image names among %d, reply %.1f MB\n", count, count + others,
                bytes / 1e6);
    // The last figure is the median over 300 ms, so less is better: 150 ms prints 0.50x.
    std::printf("  scan_folder median %.1f ms, best %.1f ms (goal 300 ms: %.2fx of the goal)\n",
                times[times.size() / 2], times.front(), times[times.size() / 2] / 300.0);
    return 0;
}

// Returns the paths in index order whichever thread makes which photo. The vector is complete
// before the threads start and is only read by them, so it needs no lock. Photos that already
// exist are kept, which makes later runs start quickly.
std::vector<fs::path> make_photos(const fs::path& dir, int count) {
    fs::create_directories(dir);
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) files.push_back(dir / ("photo_" + std::to_string(i) + ".jpg"));
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i; (i = next++) < count;)
                if (!fs::exists(files[i]))
                    make_photo(files[i], 6000, 4000, static_cast<unsigned>(i) + 1);
        });
    for (auto& t : pool) t.join();
    return files;
}

// vipsthumbnail over the files in `processes` processes started together; wall time in ms.
double run_vips(const std::vector<fs::path>& files, const fs::path& out, int processes) {
    fs::remove_all(out);
    fs::create_directories(out);
    // vipsthumbnail puts the input's base name in place of %s, and the brackets hold the JPEG save
    // options.
    std::string pattern = (out / "%s.jpg[Q=85]").string();
    // The clock covers starting the processes as well as their work.
    auto t = Clock::now();
    std::vector<pid_t> pids;
    for (int p = 0; p < processes; ++p) {
        std::vector<std::string> argv = {"vipsthumbnail", "-s", "400", "-o", pattern};
        // Deals the files out in turn: with 4 processes, process 1 gets files 1, 5, 9 and so on.
        // The shares differ by one file at most.
        for (std::size_t i = p; i < files.size(); i += processes) argv.push_back(files[i].string());
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> a;
            for (auto& s : argv) a.push_back(s.data());
            a.push_back(nullptr);
            execvp("vipsthumbnail", a.data());
            // A missing vipsthumbnail ends the child with 127, which the wait below counts as a
            // failure.
            _exit(127);
        }
        pids.push_back(pid);
    }
    bool ok = true;
    // Waiting begins only after all processes have started, so they run side by side. The loop
    // goes on after a failure so that each child is still waited for, and one failure makes the
    // whole result -1.
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    double ms = ms_since(t);
    return ok ? ms : -1;
}

// generate_thumbnail through the dispatcher with `in_flight` requests at a time; wall time in ms.
double run_ours(Dispatcher& d, const std::vector<fs::path>& files, int in_flight) {
    // Each client thread waits for its answer before it takes the next file, so the number of
    // threads is the number of requests in flight. `ok` is atomic because several clients may
    // clear it at once.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    auto t = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < in_flight; ++c)
        clients.emplace_back([&] {
            for (std::size_t i; (i = next++) < files.size();)
                if (call(d, "generate_thumbnail", {{"path", files[i].string()}, {"maxSize", 400}}) <
                    0)
                    ok = false;
        });
    for (auto& c : clients) c.join();
    // Taken after the last client has finished, so it is the wall time of the whole batch.
    double ms = ms_since(t);
    return ok ? ms : -1;
}

int run_thumbs(const fs::path& work, int count, int in_flight) {
    std::printf("thumbnails: making %d photo-like 6000x4000 JPEGs (once)...\n", count);
    auto files = make_photos(work / "photos", count);
    std::uintmax_t total = 0;
    for (auto& f : files) total += fs::file_size(f);
    std::printf("  %d files, %.1f MiB each on average\n", count, total / double(count) / (1 << 20));
    // Both runs read warm files.
    for (auto& f : files) {
        FILE* in = std::fopen(f.c_str(), "rb");
        // Static, because 1 MiB is a lot to put on the stack; the content read is dropped.
        static char buf[1 << 20];
        while (in && std::fread(buf, 1, sizeof buf, in) > 0) {
        }
        if (in) std::fclose(in);
    }
    double vips = run_vips(files, work / "vips-out", in_flight);

    // A fresh cache, so every request decodes.
    fs::path cache = work / "cache";
    fs::remove_all(cache);
    fs::create_directories(cache);
    // Set before the context and the dispatcher are built, so that they and the commands find the
    // new directory in the environment.
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    Context ctx;
    Dispatcher d(ctx);
    register_all_commands(d);
    double ours = run_ours(d, files, in_flight);
    // The same requests once more, now with the cache filled by the pass before; the order of the
    // two lines decides which figure is which.
    double hits = run_ours(d, files, in_flight);

    // A failed run has -1 ms and gives a rate of 0. 200 files in 4000 ms give 50 files/s.
    auto rate = [&](double ms) { return ms > 0 ? count / (ms / 1000.0) : 0.0; };
    if (vips < 0)
        std::printf(
            "  vipsthumbnail -s 400 x%d: failed or missing (apt-get install libvips-tools)\n",
            in_flight);
    else
        std::printf("  vipsthumbnail -s 400 x%d processes: %.0f ms, %.1f files/s\n", in_flight,
                    vips, rate(vips));
    std::printf("  generate_thumbnail 400, %d in flight:  %.0f ms, %.1f files/s\n", in_flight, ours,
                rate(ours));
    std::printf("  the same again from the cache:         %.0f ms, %.1f files/s\n", hits,
                rate(hits));
    // Printed only when both runs succeeded. The file count cancels out of the two rates, which
    // leaves the times the other way round: 5000 ms for vipsthumbnail against 4000 ms here is
    // 1.25.
    if (vips > 0 && ours > 0)
        std::printf("  ratio ours/vips files per second: %.2f (goal: 1.00 or more)\n", vips / ours);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    vistelo::install_system_hooks();
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s listing|thumbs <work dir> [count] [in flight]\n", argv[0]);
        return 2;
    }
    std::string what = argv[1];
    fs::path work = argv[2];
    // Does nothing when the directory is already there, so photos and listings from earlier runs
    // are found again.
    fs::create_directories(work);
    if (what == "listing") return run_listing(work, argc > 3 ? std::atoi(argv[3]) : 100000);
    if (what == "thumbs")
        return run_thumbs(work, argc > 3 ? std::atoi(argv[3]) : 200,
                          argc > 4 ? std::atoi(argv[4]) : 4);
    std::fprintf(stderr, "unknown benchmark %s\n", what.c_str());
    return 2;
}

// File management figures: duplicate finding over many photo-sized JPEGs against a serial run of
// the same hashing code, and copying large files against `cp`. Prints figures and ratios; never
// fails on a time.
//
//   files_bench dedupe <work dir> [files] [width] [height]
//   files_bench copy <work dir> [files] [MiB each]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/photo_fixtures.h"
#include "core/src/dedupe.h"
#include "core/src/file_move.h"
#include "src/commands/commands.h"
#include "src/dispatcher.h"

namespace fs = std::filesystem;
using namespace vistelo;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Turns the asynchronous dispatch into a blocking call. The callback writes to locals by
// reference, which is sound only because the function does not return before `done` is set. A
// failed command is reported on stderr and gives an empty string.
std::string call(Dispatcher& d, const std::string& name, json args) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::string reply;
    d.dispatch(Call{name, std::move(args), "main", [&](bool ok, std::string text) {
                        std::lock_guard lock(m);
                        if (!ok)
                            std::fprintf(stderr, "%s failed: %s\n", name.c_str(), text.c_str());
                        reply = ok ? std::move(text) : std::string();
                        done = true;
                        // Notified with the lock still held, so the waiter cannot return and
                        // destroy `cv` while notify_all is still using it.
                        cv.notify_all();
                    }});
    std::unique_lock lock(m);
    // The predicate covers an answer that arrives before the wait begins, as well as spurious
    // wake-ups.
    cv.wait(lock, [&] { return done; });
    return reply;
}

// Reads every file once, so that both runs find them in the page cache.
void warm(const std::vector<fs::path>& files) {
    std::vector<char> buf(1 << 20);
    for (const auto& f : files) {
        int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        // A file that cannot be opened is passed over; warming is only preparation.
        if (fd < 0) continue;
        while (::read(fd, buf.data(), buf.size()) > 0) {
        }
        ::close(fd);
    }
}

// Calls `make` once for each index from 0 to count - 1, on as many threads as the hardware has.
// `make` runs on several threads at the same time, so calls may share only what is safe to share.
// All threads are joined before the return, so it may capture the caller's locals by reference.
template <class F>
void parallel_for(int count, F&& make) {
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    // hardware_concurrency may return 0 when the number is unknown; at least one thread has to do
    // the work.
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        pool.emplace_back([&] {
            // The atomic increment hands each index to one thread. With a count of 3 the values 0,
            // 1 and 2 are worked on, and a thread that draws 3 or more ends.
            for (int i; (i = next++) < count;) make(i);
        });
    for (auto& t : pool) t.join();
}

// Times the command on the worker pool first, then the same files serially. The result is 0 when
// both hashed the same number of files and 1 otherwise; the times have no say in it.
int run_dedupe(const fs::path& work, int count, int w, int h) {
    // The size is part of the folder name, so photos made for one size are not taken for another:
    // the defaults give dedupe_3264x2448.
    const fs::path dir = work / ("dedupe_" + std::to_string(w) + "x" + std::to_string(h));
    fs::create_directories(dir);
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) files.push_back(dir / ("photo_" + std::to_string(i) + ".jpg"));
    std::printf("duplicates: making %d photo-like %dx%d JPEGs (once)...\n", count, w, h);
    parallel_for(count, [&](int i) {
        if (!fs::exists(files[i])) bench::make_photo(files[i], w, h, static_cast<unsigned>(i) + 1);
    });
    warm(files);

    Context ctx;
    Dispatcher d(ctx);
    register_all_commands(d);
    auto t = Clock::now();
    const std::string reply = call(d, "find_duplicates_cmd", {{"dir", dir.string()}});
    const double pool_ms = ms_since(t);
    // Each top-level entry of the reply counts as one hash. A failed call left the reply empty,
    // which has to be caught here because json::parse throws on empty text.
    const std::size_t hashed = reply.empty() ? 0 : json::parse(reply).size();

    // The same decode and hash, one file after the other on one thread.
    std::vector<std::string> sorted;
    for (const auto& f : files) sorted.push_back(f.string());
    std::sort(sorted.begin(), sorted.end());
    t = Clock::now();
    std::size_t serial_hashed = 0;
    for (const auto& p : sorted)
        if (auto image = decode_for_dhash(p))
            if (dhash(*image)) ++serial_hashed;
    const double serial_ms = ms_since(t);
    // The divisor is at least 1, so a run without hashes does not divide by zero.
    std::printf("  worker pool: %8.0f ms for %zu hashes (%.2f ms per file)\n", pool_ms, hashed,
                pool_ms / std::max<std::size_t>(hashed, 1));
    std::printf("  serial:      %8.0f ms for %zu hashes (%.2f ms per file)\n", serial_ms,
                serial_hashed, serial_ms / std::max<std::size_t>(serial_hashed, 1));
    std::printf("  speed-up: %.2fx on %u hardware threads\n", serial_ms / pool_ms,
                std::thread::hardware_concurrency());
    return hashed == serial_hashed ? 0 : 1;
}

// Copies all entries of `src` with one cp process and returns once it has ended, so the caller can
// time it.
void run_cp(const fs::path& src, const fs::path& dst) {
    fs::create_directories(dst);
    std::vector<std::string> argv = {"cp"};
    for (const auto& e : fs::directory_iterator(src)) argv.push_back(e.path().string());
    argv.push_back(dst.string());
    pid_t pid = fork();
    if (pid == 0) {
        // execvp needs a null-terminated array of mutable pointers. They point into the strings of
        // `argv`, which the child holds as its own copy after the fork.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execvp("cp", args.data());
        // Reached only when execvp fails. _exit ends the child without flushing the stdio buffers
        // it inherited, which would print the parent's pending output twice.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

int run_copy(const fs::path& work, int count, int mib) {
    const fs::path src = work / "copy_src";
    fs::create_directories(src);
    std::printf("copy: making %d files of %d MiB (once)...\n", count, mib);
    parallel_for(count, [&](int i) {
        const fs::path f = src / ("file_" + std::to_string(i) + ".bin");
        // A file is reused only at its exact size: 24 MiB is 24 << 20 = 25165824 bytes. One cut
        // short by an interrupted run is written again.
        if (fs::exists(f) && fs::file_size(f) == std::uintmax_t(mib) << 20) return;
        // Seeded with the index, so a file gets the same content whenever it is made again, and
        // different files differ.
        std::mt19937_64 rng(static_cast<unsigned>(i));
        std::vector<std::uint64_t> block((std::size_t(mib) << 20) / 8);
        for (auto& v : block) v = rng();
        FILE* out = std::fopen(f.c_str(), "wb");
        if (!out) return;
        std::fwrite(block.data(), 8, block.size(), out);
        std::fclose(out);
    });
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(src)) files.push_back(e.path());
    warm(files);
    // The defaults, 200 files of 24 MiB, make 4800 MiB or about 4.69 GiB.
    const double gib = double(count) * mib / 1024.0;

    const fs::path dst = work / "copy_dst";
    // Each way twice, alternating, each from a flushed disk; the better run of each counts.
    auto ours = [&](int in_flight) {
        fs::remove_all(dst);
        fs::create_directories(dst);
        ::sync();
        std::atomic<std::size_t> next{0};
        std::atomic<int> failed{0};
        // The clock starts after the sync above, so writes left over from earlier work are not
        // charged to this run. It stops after a second sync, so the copies' own writes are.
        auto t = Clock::now();
        std::vector<std::thread> pool;
        for (int k = 0; k < in_flight; ++k)
            pool.emplace_back([&] {
                // The threads share one counter, so `in_flight` is the highest number of copies
                // under way at once.
                for (std::size_t i; (i = next++) < files.size();)
                    if (!copy_to_unique(files[i].string(), dst.string())) ++failed;
            });
        for (auto& th : pool) th.join();
        ::sync();
        const double ms = ms_since(t);
        if (failed) std::printf("  %d copies failed\n", failed.load());
        return ms;
    };
    auto theirs = [&] {
        fs::remove_all(dst);
        ::sync();
        auto t = Clock::now();
        run_cp(src, dst);
        ::sync();
        return ms_since(t);
    };
    // Larger than any real time, so the first round always replaces these values.
    double cp_ms = 1e300, one_ms = 1e300, eight_ms = 1e300;
    for (int round = 0; round < 2; ++round) {
        one_ms = std::min(one_ms, ours(1));
        cp_ms = std::min(cp_ms, theirs());
        eight_ms = std::min(eight_ms, ours(8));
    }
    std::printf("  (times include writing the copies to disk: sync after each run)\n");
    // The last figure is cp's time over ours, so above 1 means faster than cp: 3000 ms against
    // 2000 ms prints 1.50x.
    std::printf("  copy_to_unique, 1 in flight: %8.0f ms (%.2f GiB/s, %.2fx cp's speed)\n", one_ms,
                gib / (one_ms / 1000), cp_ms / one_ms);
    std::printf("  copy_to_unique, 8 in flight: %8.0f ms (%.2f GiB/s, %.2fx cp's speed)\n",
                eight_ms, gib / (eight_ms / 1000), cp_ms / eight_ms);
    std::printf("  cp:                          %8.0f ms (%.2f GiB/s)\n", cp_ms,
                gib / (cp_ms / 1000));
    // Only the copies go; the source files stay for the next run.
    fs::remove_all(dst);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: files_bench dedupe|copy <work dir> [...]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const fs::path work = argv[2];
    // The fallback applies only when the argument is absent; text that is no number becomes 0
    // through atoi.
    auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
    if (mode == "dedupe") return run_dedupe(work, arg(3, 2000), arg(4, 3264), arg(5, 2448));
    if (mode == "copy") return run_copy(work, arg(3, 200), arg(4, 24));
    return 2;
}

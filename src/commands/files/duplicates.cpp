// Duplicate finding: difference hashes of one folder's pictures, decoded in parallel on the
// worker pool, and the grouping of hashes that differ in few bits.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/text.h"
#include "core/src/dedupe.h"
#include "shell/app_shell.h"
#include "src/commands/files/files.h"
#include "src/worker_pool.h"

namespace vistelo {

namespace {

using ojson = nlohmann::ordered_json;

// Decodes are memory-hungry for large non-JPEG pictures; this many run at once at most.
constexpr unsigned kMaxHashThreads = 8;

std::vector<std::string> candidate_paths(const std::string& dir) {
    std::vector<std::string> out;
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) return out;
    const std::string prefix = !dir.empty() && dir.back() == '/' ? dir : dir + "/";
    while (const dirent* e = ::readdir(listing)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || !is_valid_utf8(name)) continue;
        const std::string path = prefix + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (is_duplicate_candidate(path)) out.push_back(path);
    }
    ::closedir(listing);
    // Within one folder, byte order of UTF-8 names is code point order, case-sensitive.
    std::sort(out.begin(), out.end());
    return out;
}

// One run's shared work: the next index to take, the hashes, and how many are done.
struct HashRun {
    std::vector<std::string> paths;
    std::vector<std::optional<std::uint64_t>> hashes;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::mutex mutex;
    std::condition_variable all_done;
    std::function<void(std::size_t done, std::size_t total)> progress;
};

// Takes indices until none is left; every thread of a run, the command's own included, runs this,
// so the run finishes even when no helper ever gets a thread.
void hash_until_empty(HashRun& run) {
    const std::size_t total = run.paths.size();
    for (;;) {
        const std::size_t i = run.next.fetch_add(1);
        if (i >= total) return;
        auto image = decode_for_dhash(run.paths[i]);
        if (image)
            if (auto h = dhash(*image)) run.hashes[i] = *h;
        const std::size_t finished = run.done.fetch_add(1) + 1;
        if (run.progress) run.progress(finished, total);
        if (finished == total) {
            std::lock_guard lock(run.mutex);
            run.all_done.notify_all();
        }
    }
}

Result<std::string> find_duplicates(const Args& args, Context& ctx) {
    const auto dir = TRY(args.get<std::string>("dir"));
    auto run = std::make_shared<HashRun>();
    run->paths = candidate_paths(dir);
    const std::size_t total = run->paths.size();
    run->hashes.resize(total);

    auto* events = ctx.find<EventSink>();
    const std::string window = args.window();
    // About a hundred reports per run, and the last one always.
    const std::size_t step = std::max<std::size_t>(1, total / 100);
    if (events) {
        // Workers finish out of order; the page only ever sees the count grow.
        auto last = std::make_shared<std::pair<std::mutex, std::size_t>>();
        run->progress = [events, window, step, last](std::size_t done, std::size_t all) {
            if (done % step != 0 && done != all) return;
            std::lock_guard lock(last->first);
            if (done <= last->second) return;
            last->second = done;
            events->emit(window, "duplicates-progress", {{"done", done}, {"total", all}});
        };
    }
    if (events) events->emit(window, "duplicates-progress", {{"done", 0}, {"total", total}});

    const unsigned threads =
        std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), kMaxHashThreads);
    const std::size_t helpers = std::min<std::size_t>(threads, total) - (total > 0 ? 1 : 0);
    for (std::size_t k = 0; k < helpers; ++k)
        WorkerPool::shared().submit([run] { hash_until_empty(*run); });
    hash_until_empty(*run);
    {
        std::unique_lock lock(run->mutex);
        run->all_done.wait(lock, [&] { return run->done.load() == total; });
    }

    ojson reply = ojson::array();
    for (std::size_t i = 0; i < total; ++i) {
        if (!run->hashes[i]) continue;
        struct stat st {};
        const std::uint64_t size =
            ::stat(run->paths[i].c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        reply.push_back(ojson{
            {"path", run->paths[i]}, {"dhash", std::to_string(*run->hashes[i])}, {"size", size}});
    }
    return reply.dump();
}

// A decimal unsigned 64-bit number, one leading "+" allowed, as the page hands hashes back.
std::optional<std::uint64_t> parse_hash(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Result<json> group_duplicates(const Args& args, Context&) {
    const json* payload = args.payload();
    const auto found =
        payload && payload->is_object() ? payload->find("hashes") : json::const_iterator();
    if (!payload || !payload->is_object() || found == payload->end())
        return args.invalid("hashes", "command group_duplicates_cmd missing required key hashes");
    const json& hashes_arg = *found;
    if (!hashes_arg.is_array())
        return args.invalid("hashes", invalid_type(hashes_arg, "a sequence"));
    const std::uint32_t threshold =
        TRY(args.opt<std::uint32_t>("threshold")).value_or(kDefaultDuplicateThreshold);
    std::vector<std::string> paths;
    std::vector<std::uint64_t> hashes;
    for (const auto& e : hashes_arg) {
        if (!e.is_object()) continue;
        auto p = e.find("path");
        auto h = e.find("dhash");
        if (p == e.end() || h == e.end() || !p->is_string() || !h->is_string()) continue;
        auto value = parse_hash(h->get_ref<const std::string&>());
        if (!value) continue;
        paths.push_back(p->get<std::string>());
        hashes.push_back(*value);
    }
    json reply = json::array();
    for (const auto& group : group_hashes(hashes, threshold)) {
        json g = json::array();
        for (std::size_t i : group) g.push_back(paths[i]);
        reply.push_back(std::move(g));
    }
    return reply;
}

}  // namespace

void register_duplicate_commands(Dispatcher& d) {
    d.add_text("find_duplicates_cmd", find_duplicates);
    d.add("group_duplicates_cmd", group_duplicates);
}

}  // namespace vistelo

/*
 * Finds OCR plug-ins on disk and runs their engines as child processes that talk over pipes. A
 * request is one line of JSON holding a PNG in base64; a detached reader thread splits the
 * engine's output into lines and passes them on through a LineChannel. One engine is kept in a
 * process-wide slot and used again as long as plug-in folder and arguments stay the same. The
 * slot's mutex is held for the whole exchange, so requests run one after another. A watchdog
 * thread stops the engine after it has been idle too long. Where both mutexes are needed, the
 * slot's is taken before the channel's.
 */
#include "src/ocr_plugin.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/text.h"
#include "core/src/encode_image.h"
#include "core/src/image_loader/components.h"
#include "core/src/image_loader/external_decode.h"
#include "platform/process_runner.h"

namespace vistelo {

namespace fs = std::filesystem;
using json = nlohmann::json;

// ---- descriptors and the scan ---------------------------------------------------------------

namespace {

// Reads one optional field; false when it is present with the wrong type.
bool read_field(const json& obj, const char* key, std::string& out) {
    auto it = obj.find(key);
    // A missing key is fine and leaves the default in place; a null value counts as a wrong type.
    if (it == obj.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool read_field(const json& obj, const char* key, std::uint32_t& out) {
    auto it = obj.find(key);
    if (it == obj.end()) return true;
    // Accepts whole numbers from 0 to 4294967295. 3.0 is refused as a float and 4294967296 as too
    // large. The unsigned test reads the value as 64-bit unsigned, since a huge one would not fit
    // the signed type.
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0 ||
        (it->is_number_unsigned() && it->get<std::uint64_t>() > 0xFFFFFFFFu) ||
        it->get<std::int64_t>() > 0xFFFFFFFFll)
        return false;
    out = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    return true;
}

bool read_field(const json& obj, const char* key, std::vector<std::string>& out) {
    auto it = obj.find(key);
    if (it == obj.end()) return true;
    if (!it->is_array()) return false;
    for (auto& v : *it) {
        // Entries read before the wrong one stay in out, which does no harm because the caller
        // then drops the whole descriptor.
        if (!v.is_string()) return false;
        out.push_back(v.get<std::string>());
    }
    return true;
}

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

}  // namespace

std::optional<Descriptor> parse_descriptor(std::string_view text) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    if (!is_valid_utf8(text)) return std::nullopt;

    // The parser keeps the last of two equal keys; a file that names one twice is invalid.
    std::vector<std::set<std::string>> keys;
    // There is one set of keys for each open object, so "id" at the top and "id" inside "engine"
    // do not clash.
    bool duplicate = false;
    auto watch = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start)
            keys.emplace_back();
        else if (event == json::parse_event_t::object_end && !keys.empty())
            keys.pop_back();
        else if (event == json::parse_event_t::key && !keys.empty())
            duplicate = duplicate || !keys.back().insert(parsed.get<std::string>()).second;
        return true;
    };
    // The last argument turns exceptions off; a syntax error comes back as a discarded value,
    // tested next.
    json j = json::parse(text.begin(), text.end(), watch, false);
    if (duplicate || j.is_discarded() || !j.is_object()) return std::nullopt;

    Descriptor d;
    bool ok = read_field(j, "schema", d.schema) && read_field(j, "id", d.id) &&
              read_field(j, "name", d.name) && read_field(j, "vendor", d.vendor) &&
              read_field(j, "version", d.version) && read_field(j, "description", d.description) &&
              read_field(j, "license", d.license) && read_field(j, "copyright", d.copyright) &&
              read_field(j, "homepage", d.homepage) && read_field(j, "usage", d.usage) &&
              read_field(j, "type", d.type);
    if (!ok) return std::nullopt;
    // "engine" may be missing. exe then stays empty, and the plug-in is listed by the scan but
    // does not count as installed.
    if (auto e = j.find("engine"); e != j.end()) {
        if (!e->is_object()) return std::nullopt;
        auto& s = d.engine;
        if (!(read_field(*e, "exe", s.exe) && read_field(*e, "protocol", s.protocol) &&
              read_field(*e, "args", s.args) && read_field(*e, "input_max_dim", s.input_max_dim) &&
              read_field(*e, "languages", s.languages)))
            return std::nullopt;
    }
    return d;
}

std::vector<OcrPlugin> scan_ocr_plugins() { return scan_ocr_plugins(component_locations()); }

std::vector<OcrPlugin> scan_ocr_plugins(const Locations& loc) {
    std::vector<fs::path> roots;
    for (auto& base : plugin_base_dirs(loc)) roots.push_back(base / "plugin");
    auto user = user_plugin_dir(loc);
    // The user's folder may already be among the roots; comparing normalised paths keeps it from
    // being read twice.
    bool listed = false;
    for (auto& r : roots) listed = listed || r.lexically_normal() == user.lexically_normal();
    if (!listed) roots.push_back(user);

    std::vector<OcrPlugin> out;
    std::unordered_set<std::string> seen;
    for (auto& root : roots) {
        std::error_code ec;
        // A root that does not exist sets ec, and the loop ends before its first entry; an error
        // on the way ends this root only.
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code dir_ec;
            if (!it->is_directory(dir_ec)) continue;
            std::ifstream in(it->path() / "plugin.json", std::ios::binary);
            if (!in) continue;
            std::ostringstream buf;
            buf << in.rdbuf();
            if (in.bad()) continue;
            auto d = parse_descriptor(buf.str());
            // Unreadable descriptors and other types are skipped before the id is noted, so they
            // cannot take an id away from a usable plug-in.
            if (!d || d->type != "ocr") continue;
            auto identity = d->id.empty() ? path_text(it->path().filename()) : d->id;
            // The first plug-in with an id wins, so the order of the roots decides which copy is
            // used.
            if (!seen.insert(identity).second) continue;
            out.push_back(OcrPlugin{std::move(*d), it->path()});
        }
    }
    return out;
}

bool exists_under(const fs::path& folder, const std::string& relative) {
    // An empty name is refused by itself, because joining it to the folder would name the folder.
    return !relative.empty() && is_regular_file_at(folder / relative);
}

bool ocr_plugin_installed(const OcrPlugin& plugin) {
    return exists_under(plugin.folder, plugin.descriptor.engine.exe);
}

std::optional<OcrPlugin> find_ocr_plugin(const std::string& id) {
    for (auto& p : scan_ocr_plugins()) {
        // Only the id written in the descriptor is compared; the folder name that the scan falls
        // back on is not.
        if (p.descriptor.id != id) continue;
        if (ocr_plugin_installed(p)) return p;
        // The right plug-in without its program counts as not found.
        return std::nullopt;
    }
    return std::nullopt;
}

// ---- the protocol ---------------------------------------------------------------------------

namespace {

double number_or_zero(const json& v) {
    if (!v.is_number()) return 0;
    double d = v.get<double>();
    return d;
}

}  // namespace

// Tells a reply from log lines the engine prints to the same output, by its start alone and
// without parsing. "code" therefore has to be the first key, with at most one space before it.
bool is_engine_reply(std::string_view line) {
    auto first = line.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos) return false;
    line.remove_prefix(first);
    return line.starts_with("{\"code\"") || line.starts_with("{ \"code\"");
}

Result<std::vector<PluginRecord>> parse_engine_reply(std::string_view line) {
    json j;
    try {
        j = json::parse(line);
    } catch (const json::exception& e) {  // syntax, or a number beyond a double
        return fail(std::string("解析识别结果失败: ") + e.what());
    }
    // Stays at -1 when the code is missing, not a whole number or beyond 64-bit signed range, and
    // so ends in the failure below.
    std::int64_t code = -1;
    if (j.is_object()) {
        auto c = j.find("code");
        if (c != j.end() && c->is_number_integer() &&
            !(c->is_number_unsigned() &&
              c->get<std::uint64_t>() >
                  static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
            code = c->get<std::int64_t>();
    }
    const json* data = nullptr;
    if (j.is_object())
        if (auto d = j.find("data"); d != j.end()) data = &*d;
    std::vector<PluginRecord> records;
    // 101 gives an empty list and no error; 100 carries records; any other code is a failure, with
    // the text in "data" as its reason.
    if (code == 101) return records;
    if (code != 100) {
        std::string why = data && data->is_string() ? data->get<std::string>() : "未知错误";
        return fail(format_text("识别失败（引擎返回 {}）: {}", code, why));
    }
    // Success without a list is treated as nothing found.
    if (!data || !data->is_array()) return records;
    for (auto& r : *data) {
        if (!r.is_object()) continue;
        auto text = r.find("text");
        auto box = r.find("box");
        // A record without a text or with fewer than four corners is skipped, and the others still
        // count.
        if (text == r.end() || !text->is_string() || box == r.end() || !box->is_array() ||
            box->size() < 4)
            continue;
        PluginRecord rec;
        rec.text = text->get<std::string>();
        if (auto s = r.find("score"); s != r.end()) rec.score = number_or_zero(*s);
        // The score is secondary, so a value that is not finite becomes 0 instead of costing the
        // record.
        if (!std::isfinite(rec.score)) rec.score = 0;
        bool finite = true;
        for (std::size_t k = 0; k < 4; ++k) {
            const json& p = (*box)[k];
            // A corner that is not a pair of values keeps what the new record started with.
            if (p.is_array() && p.size() >= 2) {
                rec.points[k][0] = number_or_zero(p[0]);
                rec.points[k][1] = number_or_zero(p[1]);
            }
            finite = finite && std::isfinite(rec.points[k][0]) && std::isfinite(rec.points[k][1]);
        }
        // A box the page cannot draw is no box at all.
        if (finite) records.push_back(std::move(rec));
    }
    return records;
}

Result<std::string> engine_request_line(const DecodedImage& prepared) {
    char* buf = nullptr;
    std::size_t size = 0;
    std::FILE* mem = open_memstream(&buf, &size);
    if (!mem) return fail(std::string("编码识别图失败: ") + std::strerror(errno));
    auto encoded = encode_image_stream(prepared, ImageFormat::Png, mem, 0);
    // The stream has to be closed before buf and size are read, for only a flush or close brings
    // them up to date.
    std::fclose(mem);
    std::string png(buf ? buf : "", size);
    // The buffer from open_memstream belongs to the caller, so it is freed before the encoder's
    // result is tested and does not leak on failure.
    std::free(buf);
    if (!encoded) return fail("编码识别图失败: " + encoded.error());
    // The newline that ends the request is added by recognize_with_plugin.
    return "{\"image_base64\":\"" + encode_base64(png) + "\"}";
}

// ---- the engine slot ------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// Lines from the engine's output, filled by its reader thread.
struct LineChannel {
    // Guards the fields below, which the reader thread and the waiting request share.
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> lines;
    bool closed = false;         // the output ended
    bool receiver_gone = false;  // the engine was stopped: the reader ends
};

struct RunningEngine {
    platform::PipedProcess child;
    std::shared_ptr<LineChannel> channel;
    // Plug-in folder and arguments; a request with another key replaces the engine.
    std::string key;
    Clock::time_point last_use;
};

struct EngineSlot {
    // Guards the engine and the timings, and is held during a whole recognition.
    std::mutex mutex;
    std::optional<RunningEngine> engine;
    OcrEngineTimings timings;
};

EngineSlot& slot() {
    static auto* s = new EngineSlot;  // reachable from exit paths, never destroyed
    return *s;
}

// Runs on its own thread and owns fd, which it closes. Its share of the channel keeps that alive
// after the engine has been reset.
void read_engine_lines(int fd, std::shared_ptr<LineChannel> channel) {
    std::string pending;
    char buf[8192];
    // Returns false only when the receiver is gone, which ends the reading; a line that is dropped
    // still returns true.
    auto deliver = [&](std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Log lines in another encoding are noise; the reply is always UTF-8.
        if (!is_valid_utf8(line)) return true;
        std::lock_guard lock(channel->mutex);
        if (channel->receiver_gone) return false;
        channel->lines.push_back(std::move(line));
        channel->cv.notify_all();
        return true;
    };
    bool more = true;
    while (more) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // An unfinished line waits here for the next read: "ab\ncd" delivers "ab" and keeps "cd".
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t start = 0, nl;
        while (more && (nl = pending.find('\n', start)) != std::string::npos) {
            more = deliver(pending.substr(start, nl - start));
            start = nl + 1;
        }
        pending.erase(0, start);
    }
    // The output may end without a newline, and its last line still counts.
    if (more && !pending.empty()) deliver(std::move(pending));
    close(fd);
    std::lock_guard lock(channel->mutex);
    // Set after the last line was queued, so an empty queue on a closed channel means that nothing
    // more will come.
    channel->closed = true;
    channel->cv.notify_all();
}

// The caller holds the slot's mutex but not the channel's, which is taken here. An empty slot is
// left as it is.
void stop_ocr_engine(std::optional<RunningEngine>& engine) {
    if (!engine) return;
    {
        std::lock_guard lock(engine->channel->mutex);
        // Set before the process is ended, so lines still in the pipe are dropped.
        engine->channel->receiver_gone = true;
    }
    platform::end_piped_process(engine->child);
    engine.reset();
}

void ocr_idle_watchdog() {
    auto& s = slot();
    while (true) {
        std::chrono::milliseconds check, limit;
        {
            std::lock_guard lock(s.mutex);
            // Read anew in each round so that changed timings take effect; the sleep itself
            // happens without the lock.
            check = s.timings.idle_check;
        }
        std::this_thread::sleep_for(check);
        // A recognition holds this mutex until its reply has come, so an engine at work is not
        // stopped here.
        std::lock_guard lock(s.mutex);
        limit = s.timings.idle_limit;
        // Another path has already stopped the engine; the next start brings its own watchdog.
        if (!s.engine) return;
        if (Clock::now() - s.engine->last_use <= limit) continue;
        stop_ocr_engine(s.engine);
        return;
    }
}

Result<RunningEngine> start_ocr_engine(const OcrPlugin& plugin, const std::string& key) {
    const auto program = plugin.folder / plugin.descriptor.engine.exe;
    platform::ProcessCommand command{program, plugin.descriptor.engine.args, plugin.folder, {}};
    auto child = platform::start_piped_process(command);
    if (!child)
        return fail(format_text("启动识别引擎失败: {} ({})", child.error(), path_text(program)));
    // Our end never blocks, so a write to an engine that stopped reading stays under the limit.
    fcntl(child->stdin_fd, F_SETFL, fcntl(child->stdin_fd, F_GETFL) | O_NONBLOCK);
    RunningEngine engine{*child, std::make_shared<LineChannel>(), key, Clock::now()};
    // The reader takes over stdout_fd and closes it at the end.
    std::thread(read_engine_lines, child->stdout_fd, engine.channel).detach();
    // The caller still holds the slot's mutex, so the watchdog waits at its first lock until the
    // exchange is over and cannot mistake a slot not yet filled for a stopped engine.
    std::thread(ocr_idle_watchdog).detach();
    return engine;
}

// Failed leads to one new start and a second try; Stuck stops the engine without one.
enum class WriteOutcome { Written, Failed, Stuck };

// Writes all of `bytes`; an engine that stops reading for the whole reply time limit is stuck.
WriteOutcome write_all(int fd, std::string_view bytes, std::chrono::milliseconds limit,
                       std::string& error) {
    // Counted from the start of the write, not from the last bytes the engine took.
    const auto deadline = Clock::now() + limit;
    while (!bytes.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return WriteOutcome::Stuck;
        pollfd p{fd, POLLOUT, 0};
        // The wait is capped at 60 seconds so that the count fits an int; the loop then checks the
        // deadline again.
        int r = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            error = std::strerror(errno);
            return WriteOutcome::Failed;
        }
        if (r == 0) continue;
        // The reading end is closed. This is reported as EPIPE without trying a write.
        if (p.revents & (POLLERR | POLLHUP)) {
            error = std::strerror(EPIPE);
            return WriteOutcome::Failed;
        }
        ssize_t n = write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), 65536));
        // EAGAIN means the pipe is full again, so the loop goes back to poll.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            error = std::strerror(errno);
            return WriteOutcome::Failed;
        }
        // A write may take only part of the bytes; the rest goes out in the next round.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return WriteOutcome::Written;
}

constexpr const char* kTimeoutText = "识别引擎无响应（超时），请重试";

}  // namespace

Result<std::vector<PluginRecord>> recognize_with_plugin(const OcrPlugin& plugin,
                                                        const DecodedImage& prepared) {
    // Encoding the picture is slow and needs no shared state, so it is done before the lock is
    // taken.
    auto request = TRY(engine_request_line(prepared));
    request += '\n';
    const auto& spec = plugin.descriptor.engine;
    // Tested before the slot is touched, so an unsupported plug-in does not push out a running
    // engine.
    if (spec.protocol != "rapidocr-json")
        return fail("不支持的插件协议: " +
                    (spec.protocol.empty() ? std::string("(未声明)") : spec.protocol));
    const std::string key = path_text(plugin.folder) + "|" + join_text(spec.args, " ");

    auto& s = slot();
    std::unique_lock lock(s.mutex);
    const auto reply_timeout = s.timings.reply_timeout;
    if (!s.engine || s.engine->key != key) {
        stop_ocr_engine(s.engine);
        s.engine = TRY(start_ocr_engine(plugin, key));
    }
    std::string error;
    auto written = write_all(s.engine->child.stdin_fd, request, reply_timeout, error);
    // A kept engine may have exited since its last use. It is replaced once and the whole request
    // is sent again, since the new process has seen none of it.
    if (written == WriteOutcome::Failed) {
        stop_ocr_engine(s.engine);
        s.engine = TRY(start_ocr_engine(plugin, key));
        written = write_all(s.engine->child.stdin_fd, request, reply_timeout, error);
        if (written == WriteOutcome::Failed) return fail("识别引擎已退出: " + error);
    }
    if (written == WriteOutcome::Stuck) {
        // Half a request may be in the pipe, so this engine cannot be used for another one.
        stop_ocr_engine(s.engine);
        return fail(kTimeoutText);
    }
    s.engine->last_use = Clock::now();

    // A share of its own, because stop_ocr_engine resets the engine while this function still uses
    // the channel.
    auto channel = s.engine->channel;
    std::string reply;
    while (true) {
        std::unique_lock wait(channel->mutex);
        // The time limit starts again for each line, so an engine that keeps logging is waited
        // for.
        bool ready = channel->cv.wait_for(
            wait, reply_timeout, [&] { return !channel->lines.empty() || channel->closed; });
        if (!ready) {
            // stop_ocr_engine locks the same mutex and would deadlock if it were still held.
            // Stopping the engine also keeps a late reply from being taken for the answer to the
            // next request.
            wait.unlock();
            stop_ocr_engine(s.engine);
            return fail(kTimeoutText);
        }
        // Lines still queued are used up first, even when the output has ended; an empty queue
        // here means the engine closed it without a reply.
        if (channel->lines.empty()) {
            wait.unlock();
            stop_ocr_engine(s.engine);
            return fail("识别引擎意外退出，请重试");
        }
        std::string line = std::move(channel->lines.front());
        channel->lines.pop_front();
        // Lines that are not a reply are dropped and the wait goes on.
        if (is_engine_reply(line)) {
            reply = std::move(line);
            break;
        }
    }
    s.engine->last_use = Clock::now();
    // Parsing needs only the copied line, so the next request may start already.
    lock.unlock();
    return parse_engine_reply(reply);
}

void shutdown_ocr_engine() {
    auto& s = slot();
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    // A recognition may hold the mutex for long, so the lock is tried every 50 ms for up to 3
    // seconds instead of blocking the exit.
    std::unique_lock lock(s.mutex, std::try_to_lock);
    while (!lock.owns_lock()) {
        if (Clock::now() >= deadline) return;  // the runner's registry still ends it at exit
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lock.try_lock();
    }
    stop_ocr_engine(s.engine);
}

void set_ocr_engine_timings(const OcrEngineTimings& timings) {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    // A running recognition keeps the reply limit it read at its start; the watchdog sees new
    // values in its next round.
    s.timings = timings;
}

std::optional<int> running_ocr_engine_pid() {
    auto& s = slot();
    // Waits for a recognition under way, since that holds the same mutex.
    std::lock_guard lock(s.mutex);
    if (!s.engine) return std::nullopt;
    return s.engine->child.pid;
}

}  // namespace vistelo

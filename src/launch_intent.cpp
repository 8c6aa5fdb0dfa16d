/*
 * Turns a command line into the JSON intent for the page and keeps it in a one-place slot until it
 * is taken. The first start (store_startup_intent) and later launches (on_second_instance) both go
 * through parse_launch_args, which makes paths absolute and swaps names that are not UTF-8 for a
 * symbolic-link alias; a later launch also sends the page an event. A second slot tracks the
 * picture being pre-rendered, so that requests can wait for it or settle for a bound already
 * claimed. Each slot is process-wide and guards its state with its own mutex.
 */
#include "src/launch_intent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/private_dir.h"
#include "base/text.h"
#include "platform/known_folders.h"
#include "shell/app_shell.h"
#include "shell/window.h"
#include "src/context.h"

namespace vistelo {

std::string absolute_launch_path(std::string_view arg, std::string_view cwd) {
    if (arg.empty() || arg.front() == '/' || cwd.empty() || cwd.front() != '/')
        return std::string(arg);
    std::string out(cwd);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    std::size_t pos = 0;
    // With cwd "/home/u/" and arg "./a//b/" the parts are ".", "a", "", "b" and "", which gives
    // "/home/u/a/b"; "." alone gives the folder itself.
    while (pos <= arg.size()) {
        std::size_t next = arg.find('/', pos);
        if (next == std::string_view::npos) next = arg.size();
        std::string_view part = arg.substr(pos, next - pos);
        if (!part.empty() && part != ".") {
            // A cwd of "/" keeps its slash, so "a" becomes "/a" and not "//a".
            if (out.back() != '/') out += '/';
            out += part;
        }
        pos = next + 1;
    }
    return out;
}

namespace {

// stat follows symbolic links, so an alias leading to a folder counts as a folder. A path that
// does not exist is no folder and is therefore taken as an image path by parse_launch_args.
bool names_folder(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string trim_space(std::string_view s) {
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

std::optional<std::string> parse_launch_args(const std::vector<std::string>& args,
                                             std::string_view cwd, const ShowableAlias& alias) {
    if (args.size() < 2) return std::nullopt;
    // Each mode switch and each accepted folder overwrites this, so the last one wins: for a
    // folder /pics, "--edit /pics" ends in browse and "/pics --edit" in edit.
    std::string mode = "view";
    std::optional<std::string> path, folder;
    std::vector<std::string> select;
    bool aliased = false;
    // The absolute form of a path argument, under its alias when its name is not UTF-8.
    auto showable = [&](const std::string& arg) -> std::optional<std::string> {
        std::string abs = absolute_launch_path(arg, cwd);
        if (is_valid_utf8(abs)) return abs;
        if (!alias) return std::nullopt;
        auto other = alias(abs);
        // The alias is checked again because dump() at the end throws on text that is not UTF-8.
        if (!other || !is_valid_utf8(*other)) return std::nullopt;
        aliased = true;
        return other;
    };

    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--viewer")
            mode = "view";
        else if (a == "--browse")
            mode = "browse";
        else if (a == "--edit")
            mode = "edit";
        else if (a == "--peek")
            mode = "peek";
        else if (a == "--folder") {
            if (i + 1 >= args.size()) continue;
            // The value is consumed even when it starts with "--", and unlike a bare argument it
            // is not checked on disk to be a folder.
            auto value = showable(args[++i]);
            if (!value) continue;
            folder = std::move(*value);
            mode = "browse";
        } else if (a == "--select") {
            if (i + 1 >= args.size()) continue;
            const std::string& value = args[++i];
            if (!is_valid_utf8(value)) continue;
            // A repeated --select replaces the earlier list. "a; b;;c" gives a, b and c; the
            // pieces stay as typed and are not made absolute.
            select.clear();
            std::size_t pos = 0;
            while (pos <= value.size()) {
                std::size_t next = value.find(';', pos);
                if (next == std::string::npos) next = value.size();
                std::string piece = trim_space(std::string_view(value).substr(pos, next - pos));
                if (!piece.empty()) select.push_back(std::move(piece));
                pos = next + 1;
            }
        } else if (a.size() >= 2 && a[0] == '-' && a[1] == '-') {
            // An unknown switch does not consume the argument after it, so "--x a.png" still opens
            // a.png.
            continue;
        } else {
            auto shown = showable(a);
            if (!shown) continue;
            std::string abs = std::move(*shown);
            if (names_folder(abs)) {
                folder = std::move(abs);
                mode = "browse";
            } else if (!path) {
                // The first image is kept and later ones are ignored, whereas for folders the last
                // one counts.
                path = std::move(abs);
            }
        }
    }
    // Mode switches or --select alone make no intent.
    if (!path && !folder) return std::nullopt;

    // nlohmann::json keeps object members sorted, which is the order the page expects.
    nlohmann::json intent = {
        {"folder", folder ? nlohmann::json(*folder) : nlohmann::json(nullptr)},
        {"mode", mode},
        {"path", path ? nlohmann::json(*path) : nlohmann::json(nullptr)},
        {"select", select},
    };
    if (aliased) intent["notice"] = kUnshowableNameText;
    return intent.dump();
}

namespace {

// The name with each byte that does not begin a valid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view name) {
    // A round trip through JSON: the replace handler substitutes the invalid bytes while writing,
    // and parsing removes the quotes and escapes again.
    return nlohmann::json::parse(
               nlohmann::json(std::string(name))
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        .get<std::string>();
}

// Removes the alias folders of processes that no longer run.
void sweep_alias_folders(const std::filesystem::path& root) {
    // A root that does not exist yet sets ec, and the loop simply does not run.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        char* stop = nullptr;
        const long pid = std::strtol(name.c_str(), &stop, 10);
        // Leaves alone entries whose name is not wholly a positive number, and this process's own
        // folder.
        if (pid <= 0 || *stop != '\0' || pid == static_cast<long>(::getpid())) continue;
        // Signal 0 only tests for existence. A failure other than ESRCH, such as EPERM, can mean a
        // live process of another user, so only ESRCH permits removal.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code rec;
        std::filesystem::remove_all(it->path(), rec);
    }
}

}  // namespace

std::optional<std::string> make_showable_alias(const std::string& path) {
    namespace fs = std::filesystem;
    // The link stores its target as text, and a relative target would be resolved from the link's
    // own folder instead of the launch folder.
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::string_view base(path);
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    // "/x/name//" leaves "name"; the path "/" leaves nothing and is refused below.
    base.remove_prefix(base.rfind('/') + 1);
    std::string name = lossy_utf8(base);
    if (name.empty() || name == "." || name == "..") return std::nullopt;

    const fs::path root = platform::runtime_dir() / "launch-names";
    static std::atomic<bool> swept{false};
    // The exchange lets a single call per process do the sweep, even when several threads make
    // aliases at once.
    if (!swept.exchange(true)) sweep_alias_folders(root);
    // One folder per alias, so that two launch names that look the same never collide.
    static std::atomic<std::uint64_t> counter{0};
    const fs::path dir = root / std::to_string(::getpid()) / std::to_string(counter++);
    if (!ensure_private_dir(root) || !ensure_private_dir(dir)) return std::nullopt;
    const fs::path link = dir / name;
    if (::symlink(path.c_str(), link.c_str()) != 0) return std::nullopt;
    return link.string();
}

void LaunchIntentSlot::put(std::string intent) {
    std::lock_guard lock(mutex_);
    text_ = std::move(intent);
}

std::optional<std::string> LaunchIntentSlot::take() {
    std::lock_guard lock(mutex_);
    auto out = std::move(text_);
    // A moved-from optional still holds a value, so without this reset a second take() would
    // return a leftover string instead of none.
    text_.reset();
    return out;
}

LaunchIntentSlot& launch_intent_slot() {
    static LaunchIntentSlot slot;
    return slot;
}

bool PrerenderSlot::begin(const std::string& path, std::uint32_t long_edge) {
    std::lock_guard lock(mutex_);
    if (path_) return false;
    path_ = path;
    long_edge_ = long_edge;
    // Recorded when claimed and kept after end(), so matching_bound can still offer this bound
    // later. Past 16 entries a claim still succeeds but is no longer remembered.
    if (made_.size() < 16) made_.emplace_back(path, long_edge);
    return true;
}

void PrerenderSlot::end() {
    std::lock_guard lock(mutex_);
    path_.reset();
}

bool PrerenderSlot::holds(std::string_view path, std::uint32_t long_edge) {
    std::lock_guard lock(mutex_);
    return path_ && *path_ == path && long_edge_ == long_edge;
}

bool PrerenderSlot::wait_released(std::string_view path, std::uint32_t long_edge,
                                  std::chrono::steady_clock::time_point deadline) {
    // The mutex is held only inside holds(), so end() can get in between polls. The slot is tested
    // before the clock, so a release seen at the deadline still counts as true.
    while (holds(path, long_edge)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::uint32_t PrerenderSlot::matching_bound(std::string_view path, std::uint32_t wanted) {
    std::lock_guard lock(mutex_);
    // For wanted = 1000, bounds from 798 to 1100 match: 798 * 5 + 10 = 4000 and 1100 * 10 = 11000.
    // With several matches the earliest claim wins.
    for (const auto& [made_path, bound] : made_)
        if (made_path == path && bound * 5 + 10 >= wanted * 4 && bound * 10 <= wanted * 11)
            return bound;
    return wanted;
}

PrerenderSlot& prerender_slot() {
    static PrerenderSlot slot;
    return slot;
}

std::optional<std::string> store_startup_intent(const std::vector<std::string>& args) {
    auto intent = parse_launch_args(args, current_working_folder(), make_showable_alias);
    if (!intent) return std::nullopt;
    std::optional<std::string> path;
    auto j = nlohmann::json::parse(*intent);
    // Read back from the finished intent, so the caller gets the same alias the page will see. An
    // intent with only a folder is still stored, but none is returned.
    if (j["path"].is_string()) path = j["path"].get<std::string>();
    launch_intent_slot().put(std::move(*intent));
    return path;
}

std::string current_working_folder() {
    std::string buf(4096, '\0');
    while (!getcwd(buf.data(), buf.size())) {
        // Only ERANGE, a buffer too small, is worth another try; doubling from 4096 stops after an
        // attempt with 2 MiB.
        if (errno != ERANGE || buf.size() > (1u << 20)) return {};
        buf.resize(buf.size() * 2);
    }
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    // An empty result makes absolute_launch_path leave relative arguments unchanged.
    return is_valid_utf8(buf) ? buf : std::string();
}

void emit_cli_open(Context& ctx, std::string intent) {
    // Stored before the event goes out, because the event carries no data and the page must find
    // the intent in the slot. Without a window the intent just waits there.
    launch_intent_slot().put(std::move(intent));
    auto* windows = ctx.find<Windows>();
    auto* events = ctx.find<EventSink>();
    if (windows && events && windows->find("main")) events->emit("main", "cli-open", nullptr);
}

void on_second_instance(Context& ctx, const std::vector<std::string>& args,
                        const std::string& cwd) {
    if (auto* hooks = ctx.find<LaunchHooks>()) {
        bool shown = hooks->first_frame_shown && hooks->first_frame_shown();
        bool capturing = hooks->capture_pending && hooks->capture_pending();
        if (shown && !capturing && hooks->restore_main_window) hooks->restore_main_window();
    }
    // A launch that names no file or folder may still bring the window forward above, but leaves
    // the slot untouched and sends no event.
    if (auto intent = parse_launch_args(args, cwd, make_showable_alias))
        emit_cli_open(ctx, std::move(*intent));
}

}  // namespace vistelo

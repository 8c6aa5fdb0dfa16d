#include "src/launch_intent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/text.h"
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
    while (pos <= arg.size()) {
        std::size_t next = arg.find('/', pos);
        if (next == std::string_view::npos) next = arg.size();
        std::string_view part = arg.substr(pos, next - pos);
        if (!part.empty() && part != ".") {
            if (out.back() != '/') out += '/';
            out += part;
        }
        pos = next + 1;
    }
    return out;
}

namespace {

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
                                             std::string_view cwd) {
    if (args.size() < 2) return std::nullopt;
    std::string mode = "view";
    std::optional<std::string> path, folder;
    std::vector<std::string> select;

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
            const std::string& value = args[++i];
            if (!is_valid_utf8(value)) continue;
            folder = absolute_launch_path(value, cwd);
            mode = "browse";
        } else if (a == "--select") {
            if (i + 1 >= args.size()) continue;
            const std::string& value = args[++i];
            if (!is_valid_utf8(value)) continue;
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
            continue;
        } else {
            if (!is_valid_utf8(a)) continue;
            std::string abs = absolute_launch_path(a, cwd);
            if (names_folder(abs)) {
                folder = std::move(abs);
                mode = "browse";
            } else if (!path) {
                path = std::move(abs);
            }
        }
    }
    if (!path && !folder) return std::nullopt;

    // nlohmann::json keeps object members sorted, which is the order the page expects.
    nlohmann::json intent = {
        {"folder", folder ? nlohmann::json(*folder) : nlohmann::json(nullptr)},
        {"mode", mode},
        {"path", path ? nlohmann::json(*path) : nlohmann::json(nullptr)},
        {"select", select},
    };
    return intent.dump();
}

void LaunchIntentSlot::put(std::string intent) {
    std::lock_guard lock(mutex_);
    text_ = std::move(intent);
}

std::optional<std::string> LaunchIntentSlot::take() {
    std::lock_guard lock(mutex_);
    auto out = std::move(text_);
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
    while (holds(path, long_edge)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

PrerenderSlot& prerender_slot() {
    static PrerenderSlot slot;
    return slot;
}

std::optional<std::string> store_startup_intent(const std::vector<std::string>& args) {
    auto intent = parse_launch_args(args, current_working_folder());
    if (!intent) return std::nullopt;
    std::optional<std::string> path;
    auto j = nlohmann::json::parse(*intent);
    if (j["path"].is_string()) path = j["path"].get<std::string>();
    launch_intent_slot().put(std::move(*intent));
    return path;
}

std::string current_working_folder() {
    std::string buf(4096, '\0');
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE || buf.size() > (1u << 20)) return {};
        buf.resize(buf.size() * 2);
    }
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return is_valid_utf8(buf) ? buf : std::string();
}

void emit_cli_open(Context& ctx, std::string intent) {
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
    if (auto intent = parse_launch_args(args, cwd)) emit_cli_open(ctx, std::move(*intent));
}

}  // namespace vistelo

/*
 * Keeps the desktop file that starts the program with the session, and parses it to tell whether
 * autostart is on. The readers share read_entry_facts, which reads the file afresh on each call,
 * so nothing is cached. set_autostart_entry writes or unlinks the file, then judges the outcome
 * through that same parser instead of the error code of the write.
 */
#include "src/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "base/text.h"
#include "platform/desktop_integration.h"
#include "platform/known_folders.h"

namespace vistelo {

namespace fs = std::filesystem;

fs::path autostart_entry_path() {
    auto base = platform::config_home();
    if (base.empty()) return {};
    return base / "autostart" / "vistelo.desktop";
}

std::string desktop_exec_value(std::string_view exe) { return platform::desktop_exec_value(exe); }

namespace {

// Undoes the string escapes in one pass from the left. The text a\\sb becomes a\sb, because the
// two backslashes are consumed as a pair and the s after them is not read as a blank. A lone
// backslash at the end is kept.
std::string unescape_value(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        char c = v[++i];
        switch (c) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            // An unknown escape keeps both characters, so \" is left for the quoting rules of the
            // Exec key.
            default: out += '\\'; out += c;
        }
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

struct EntryFacts {
    bool exists = false;
    bool disabled = false;
    std::string exec;
};

// A rewritten entry keeps the mode the user gave it.
unsigned mode_or_default(const fs::path& path) {
    // The mask drops the file type from st_mode and leaves the permission bits.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
}

EntryFacts read_entry_facts() {
    EntryFacts facts;
    auto path = autostart_entry_path();
    if (path.empty()) return facts;
    std::ifstream in(path);
    if (!in) return facts;
    facts.exists = true;
    std::string line;
    bool in_entry = false;
    while (std::getline(in, line)) {
        // Without this, a file with CRLF line ends would give "true\r", which matches no value
        // below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string_view l = line;
        if (!l.empty() && l.front() == '[') {
            // Every group header sets the flag anew, so an Exec key in a later action group cannot
            // replace the main one.
            in_entry = trim(l) == "[Desktop Entry]";
            continue;
        }
        if (!in_entry || l.empty() || l.front() == '#') continue;
        auto eq = l.find('=');
        if (eq == std::string_view::npos) continue;
        auto key = trim(l.substr(0, eq));
        auto value = trim(l.substr(eq + 1));
        // The values match only in this exact spelling. Nothing resets the flag, so one disabling
        // line is enough, while a repeated Exec key takes the last value.
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false"))
            facts.disabled = true;
        else if (key == "Exec")
            facts.exec = unescape_value(value);
    }
    return facts;
}

}  // namespace

// Ignores the disabled flag: a hidden entry still yields its command.
std::optional<std::string> read_autostart_entry() {
    auto facts = read_entry_facts();
    if (!facts.exists || facts.exec.empty()) return std::nullopt;
    return facts.exec;
}

bool autostart_is_enabled() {
    auto facts = read_entry_facts();
    return facts.exists && !facts.disabled && !facts.exec.empty();
}

Result<bool> set_autostart_entry(bool enabled) {
    auto path = autostart_entry_path();
    std::error_code ec;
    if (path.empty()) return fail(format_text("打开开机启动项失败（错误码 {}）", ENOENT));
    // The call returns false also when the folder already exists; only ec tells that from a
    // failure.
    if (!fs::create_directories(path.parent_path(), ec) && ec)
        return fail(format_text("打开开机启动项失败（错误码 {}）", ec.value()));

    if (enabled) {
        auto exe = platform::exe_path();
        if (!exe)
            return fail(format_text("取 exe 路径失败: {}", std::strerror(errno ? errno : ENOENT)));
        std::string exec = desktop_exec_value(exe->string());
        std::string bytes =
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=秀览Vistelo\n"
            "Comment=秀览Vistelo - 轻量本地看图软件\n"
            "Exec=" +
            exec +
            "\n"
            "Icon=vistelo\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n";
        int err = platform::write_file_replacing(path, bytes, mode_or_default(path));
        auto facts = read_entry_facts();
        // The parser returns the value unescaped, so the written text is unescaped too before
        // comparing.
        if (!(facts.exists && !facts.disabled && facts.exec == unescape_value(exec)))
            return fail(format_text("设置开机启动失败（错误码 {}）", err));
    } else {
        int err = 0;
        // A missing entry is already the wanted state, so ENOENT is not recorded as an error.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) err = errno;
        if (autostart_is_enabled()) return fail(format_text("取消开机启动失败（错误码 {}）", err));
    }
    return autostart_is_enabled();
}

}  // namespace vistelo

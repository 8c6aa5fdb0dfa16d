/*
 * Registers the program with a Linux desktop as the default opener of image types, or as an extra
 * "open with" choice in file managers. Extensions become MIME types, which key the edits to
 * mimeapps.list; that file is parsed into a KeyFile, changed in memory and written back through a
 * temporary file and a rename. Taking over the defaults also records the old ones in a second key
 * file, and the matching removal reads that record to restore them. The "open with" pair leaves
 * defaults alone and adds or deletes a desktop entry and one menu file for each of three file
 * managers. Each operation stops at its first failure, leaving earlier steps in place.
 */
#include "platform/desktop_integration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/text.h"
#include "platform/known_folders.h"
#include "platform/process_runner.h"

namespace vistelo::platform {

namespace {

// The first two groups belong to mimeapps.list; the third exists only in our own record of former
// defaults.
constexpr std::string_view kDefaults = "Default Applications";
constexpr std::string_view kAdded = "Added Associations";
constexpr std::string_view kPrevious = "Previous Defaults";

// The image types of shared-mime-info by extension; HEIC files are image/heif there.
constexpr std::pair<std::string_view, std::string_view> kMimeOfExtension[] = {
    {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"}, {"png", "image/png"},
    {"bmp", "image/bmp"},     {"gif", "image/gif"},   {"webp", "image/webp"},
    {"tiff", "image/tiff"},   {"tif", "image/tiff"},  {"ico", "image/vnd.microsoft.icon"},
    {"svg", "image/svg+xml"}, {"heic", "image/heif"}, {"heif", "image/heif"},
    {"jxl", "image/jxl"},
};

std::string os_reason(const fs::path& path, int err) {
    return format_text("{}: {}", path.string(), std::strerror(err));
}

// Returns a view into the argument, so it lives no longer than that text. A trailing carriage
// return goes too, which lets files with CRLF line ends match.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A key file edited in place: the lines of each group are kept as they are, so a rewrite changes
// only the keys we set or erase.
class KeyFile {
  public:
    // Splits the text at its "[name]" lines. Every other line, comments and blanks included, is
    // stored untrimmed under the latest header so that text() can give it back.
    static KeyFile parse(const std::string& text) {
        KeyFile f;
        // The unnamed group takes whatever stands before the first header, and guarantees that
        // groups_.back() exists for the first line.
        f.groups_.push_back({"", {}});
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            std::string_view t = trim(line);
            if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
                f.groups_.push_back({std::string(t.substr(1, t.size() - 2)), {}});
                continue;
            }
            f.groups_.back().lines.push_back(line);
        }
        return f;
    }

    // The first match wins when a key or a group is repeated. An empty value comes back as an
    // empty string, distinct from nullopt for a key that is absent; the record of former defaults
    // depends on that difference.
    std::optional<std::string> get(std::string_view group, std::string_view key) const {
        for (const auto& g : groups_) {
            if (g.name != group) continue;
            for (const auto& line : g.lines)
                if (auto v = value_of(line, key)) return std::string(*v);
        }
        return std::nullopt;
    }

    // Overwrites the first line holding the key in the first group of that name, so at most one
    // line changes or is added.
    void set(std::string_view group, std::string_view key, const std::string& value) {
        const std::string line = std::string(key) + "=" + value;
        for (auto& g : groups_) {
            if (g.name != group) continue;
            for (auto& l : g.lines)
                if (value_of(l, key)) {
                    l = line;
                    return;
                }
            // After the group's last key, before its trailing blank lines.
            auto at = g.lines.end();
            while (at != g.lines.begin() && trim(*(at - 1)).empty()) --at;
            g.lines.insert(at, line);
            return;
        }
        // No such group yet: it goes at the end of the file, and text() writes its header.
        groups_.push_back({std::string(group), {line}});
    }

    // Unlike set, this goes through all groups of the name and drops each line with the key, so no
    // duplicate can surface afterwards.
    void erase(std::string_view group, std::string_view key) {
        for (auto& g : groups_)
            if (g.name == group)
                std::erase_if(g.lines, [&](const std::string& l) { return value_of(l, key); });
    }

    // The unnamed group gets no header. Each line is ended with a newline, even if the last one
    // read had none.
    std::string text() const {
        std::string out;
        for (const auto& g : groups_) {
            if (!g.name.empty()) {
                if (!out.empty() && out.back() != '\n') out += '\n';
                out += "[" + g.name + "]\n";
            }
            for (const auto& l : g.lines) out += l + "\n";
        }
        return out;
    }

  private:
    struct Group {
        std::string name;
        std::vector<std::string> lines;
    };

    // The key must start the line and be followed, after optional blanks, by "=". So "image/jp"
    // does not match "image/jpeg=x", because "eg=x" remains. The result points into `line`.
    static std::optional<std::string_view> value_of(std::string_view line, std::string_view key) {
        if (line.substr(0, key.size()) != key) return std::nullopt;
        std::string_view rest = line.substr(key.size());
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        if (rest.empty() || rest.front() != '=') return std::nullopt;
        return trim(rest.substr(1));
    }

    std::vector<Group> groups_;
};

// Splits at ";" and skips empty items, so "a; b;;" gives "a" and "b". Capping `end` at the size
// keeps the npos of the last search from wrapping round in `end + 1`.
std::vector<std::string> split_list(std::string_view value) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= value.size()) {
        const auto end = std::min(value.find(';', at), value.size());
        auto item = trim(value.substr(at, end - at));
        if (!item.empty()) out.emplace_back(item);
        at = end + 1;
    }
    return out;
}

// Every item gets its ";", the last one included, as desktop files write lists; no items give an
// empty string.
std::string join_list(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += i + ";";
    return out;
}

// Compares whole items, so an entry whose name merely contains ours does not count.
bool names(std::string_view value, std::string_view entry) {
    const auto items = split_list(value);
    return std::find(items.begin(), items.end(), entry) != items.end();
}

// A file that does not exist reads as empty text, which parses to a KeyFile without keys; first
// use therefore needs no special case. Other failures to open are reported.
Result<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT || !fs::exists(path)) return std::string();
        return fail(os_reason(path, errno));
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Result<void> write_text(const fs::path& path, std::string_view bytes, unsigned mode) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(os_reason(path.parent_path(), ec.value()));
    if (int err = write_file_replacing(path, bytes, mode)) return fail(os_reason(path, err));
    return ok();
}

// A file already gone counts as success, so a removal can be repeated after stopping halfway.
Result<void> remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_reason(path, errno));
    return ok();
}

// An empty path, here and in the other path functions, means the base folder is unknown. It has to
// be caught with need() before a file name is appended, since an empty path joined with "x" is the
// relative path "x".
fs::path previous_defaults_path() {
    const fs::path base = config_home();
    return base.empty() ? fs::path() : base / "Vistelo" / "previous-defaults.list";
}

Result<void> need(const fs::path& path, std::string_view what) {
    if (path.empty()) return fail(format_text("找不到{}（HOME 未设置）", what));
    return ok();
}

// A key-file string value: backslashes and line breaks escaped.
std::string string_value(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// The executable is passed unquoted unless its path requires quotes, and %f hands it a single
// file. NoDisplay keeps the entry out of application menus while it stays usable for opening
// files.
std::string entry_text(std::string_view name, const fs::path& exe,
                       const std::vector<std::string>& mimes) {
    return format_text(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={}\n"
        "Comment=秀览Vistelo - 轻量本地看图软件\n"
        "Exec={} %f\n"
        "Icon=vistelo\n"
        "Terminal=false\n"
        "NoDisplay=true\n"
        "Categories=Graphics;Viewer;\n"
        "MimeType={}\n",
        name, desktop_exec_value(exe.string(), false), join_list(mimes));
}

// Announces the changed entries to the desktop's cache; what it answers does not matter.
void refresh_desktop_database() {
    if (!find_program_on_path("update-desktop-database")) return;
    (void)run_process_with_timeout(
        {"update-desktop-database", {applications_dir().string()}, {}, {}}, 30,
        "update-desktop-database");
}

Result<KeyFile> read_mimeapps() {
    TRY_VOID(need(mimeapps_path(), "mimeapps.list"));
    return KeyFile::parse(TRY(read_text(mimeapps_path())));
}

// Each type's default from before we became it; an empty value: it had none.
Result<KeyFile> read_previous_defaults() {
    TRY_VOID(need(previous_defaults_path(), "设置目录"));
    return KeyFile::parse(TRY(read_text(previous_defaults_path())));
}

// Does not check the path itself: callers have come through read_mimeapps, which fails when there
// is none.
Result<void> write_mimeapps(const KeyFile& file) {
    return write_text(mimeapps_path(), file.text(), 0644);
}

// Lists `entry` first among the types' added associations, or takes it out of them.
void add_association(KeyFile& file, const std::string& mime, std::string_view entry) {
    // With "a;us;b" stored and "us" given, the old item is taken out and put in front: "us;a;b;".
    // Erasing first keeps repeated calls from piling up duplicates.
    auto items = split_list(file.get(kAdded, mime).value_or(""));
    std::erase(items, entry);
    items.insert(items.begin(), std::string(entry));
    file.set(kAdded, mime, join_list(items));
}
void drop_association(KeyFile& file, const std::string& mime, std::string_view entry) {
    auto current = file.get(kAdded, mime);
    // Returning here leaves a line that does not mention the entry exactly as it was written.
    if (!current || !names(*current, entry)) return;
    auto items = split_list(*current);
    std::erase(items, entry);
    // The key goes away with its last item instead of staying behind with an empty list.
    if (items.empty())
        file.erase(kAdded, mime);
    else
        file.set(kAdded, mime, join_list(items));
}

// Inside single quotes the shell treats nothing as special except the closing quote, so each quote
// in the text closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
std::string shell_quoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

std::string desktop_exec_value(std::string_view exe, bool always_quote) {
    // First the argument quoting of Exec, then "%" doubled so no field code is read, then the
    // escapes of a string value (which double the backslashes of the quoting again).
    const bool quote =
        always_quote || exe.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
    // Example: /a b/5%$x is first quoted to "/a b/5%%\$x", and string_value then doubles the
    // backslash, giving "/a b/5%%\\$x". The four characters escaped in the loop are all in the set
    // that forces quotes, so a backslash is never added to an unquoted argument.
    std::string quoted = quote ? "\"" : "";
    for (char c : exe) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';
    }
    if (quote) quoted += '"';
    return string_value(quoted);
}

// Returns 0 or an errno value. Readers see either the old file or the complete new one, because
// the content is built under a temporary name and renamed over the target at the end.
int write_file_replacing(const fs::path& path, std::string_view bytes, unsigned mode) {
    // The temporary file sits in the target's own directory since rename cannot cross file
    // systems. mkostemp replaces the XXXXXX in place, so `tmpl` holds the real name from then on.
    std::string tmpl = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    int err = 0;
    // mkostemp creates the file for its owner alone; fchmod sets the wanted bits exactly, without
    // the umask taking some away.
    if (fchmod(fd, static_cast<mode_t>(mode)) != 0) err = errno;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (!err && left > 0) {
        // write may accept only part of the bytes, so the loop moves on by what was taken; an
        // interrupted call is simply retried.
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            err = errno;
        else {
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    // Flushed before the rename, so that a crash does not leave the final name on a file whose
    // data never reached the disk.
    if (!err && fsync(fd) != 0) err = errno;
    // The descriptor is closed whatever happened before, but an earlier error is kept as the one
    // to report.
    if (close(fd) != 0 && !err) err = errno;
    if (!err && rename(tmpl.c_str(), path.c_str()) != 0) err = errno;
    if (err) unlink(tmpl.c_str());
    return err;
}

// ASCII letters and digits only, whatever the locale; an empty string or one with its dot, such as
// ".jpg", is refused.
bool is_plain_extension(std::string_view ext) {
    if (ext.empty()) return false;
    return std::all_of(ext.begin(), ext.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Keeps the order of the input, ignores case, drops unknown extensions and lists each type once:
// "JPG", "jpeg", "xyz", "heic" give image/jpeg and image/heif.
std::vector<std::string> mime_types_for_extensions(const std::vector<std::string>& extensions) {
    std::vector<std::string> out;
    for (const auto& ext : extensions) {
        const std::string lower = ascii_lower(ext);
        for (const auto& [e, mime] : kMimeOfExtension)
            if (e == lower && std::find(out.begin(), out.end(), mime) == out.end())
                out.emplace_back(mime);
    }
    return out;
}

fs::path applications_dir() {
    const fs::path base = data_home();
    return base.empty() ? fs::path() : base / "applications";
}
fs::path mimeapps_path() {
    const fs::path base = config_home();
    return base.empty() ? fs::path() : base / "mimeapps.list";
}
// The file name is the label itself because Nautilus shows a script in its menu under its file
// name.
fs::path nautilus_script_path() {
    const fs::path base = data_home();
    return base.empty() ? fs::path() : base / "nautilus" / "scripts" / std::string(kOpenWithLabel);
}
fs::path nemo_action_path() {
    const fs::path base = data_home();
    return base.empty() ? fs::path() : base / "nemo" / "actions" / "vistelo.nemo_action";
}
fs::path dolphin_service_menu_path() {
    const fs::path base = data_home();
    return base.empty() ? fs::path() : base / "kio" / "servicemenus" / "vistelo.desktop";
}

// The desktop entry is written first, so mimeapps.list does not name an entry that is not there
// yet.
Result<void> set_file_association(const fs::path& exe, const std::vector<std::string>& extensions) {
    TRY_VOID(need(applications_dir(), "应用程序目录"));
    const auto mimes = mime_types_for_extensions(extensions);
    TRY_VOID(write_text(applications_dir() / std::string(kAssociationEntry),
                        entry_text("秀览Vistelo", exe, mimes), 0644));

    KeyFile apps = TRY(read_mimeapps());
    KeyFile memory = TRY(read_previous_defaults());
    for (const auto& mime : mimes) {
        const auto current = apps.get(kDefaults, mime);
        // What was default before us is remembered once; a later set must not learn "us".
        if (!memory.get(kPrevious, mime) && !(current && names(*current, kAssociationEntry)))
            memory.set(kPrevious, mime, current.value_or(""));
        apps.set(kDefaults, mime, std::string(kAssociationEntry) + ";");
        add_association(apps, mime, kAssociationEntry);
    }
    // The record is saved before the defaults change: if the second write fails, the former
    // defaults are already on disk, and a retry will not overwrite them.
    TRY_VOID(write_text(previous_defaults_path(), memory.text(), 0644));
    TRY_VOID(write_mimeapps(apps));
    refresh_desktop_database();
    return ok();
}

Result<void> remove_file_association(const std::vector<std::string>& extensions) {
    const auto mimes = mime_types_for_extensions(extensions);
    KeyFile apps = TRY(read_mimeapps());
    KeyFile memory = TRY(read_previous_defaults());
    for (const auto& mime : mimes) {
        const auto current = apps.get(kDefaults, mime);
        const auto before = memory.get(kPrevious, mime);
        // Only a default that still names us is put back. If the user has since chosen another
        // program, that choice stays and just our added association and the record are dropped.
        if (current && names(*current, kAssociationEntry)) {
            if (before && !before->empty())
                apps.set(kDefaults, mime, *before);
            else
                apps.erase(kDefaults, mime);
        }
        drop_association(apps, mime, kAssociationEntry);
        memory.erase(kPrevious, mime);
    }
    // The reverse of the order used when setting: the record is cleared only after the restored
    // defaults are written, so a failure in between loses nothing.
    TRY_VOID(write_mimeapps(apps));
    TRY_VOID(write_text(previous_defaults_path(), memory.text(), 0644));
    TRY_VOID(remove_file(applications_dir() / std::string(kAssociationEntry)));
    refresh_desktop_database();
    return ok();
}

// Adds the program to the types' associations without touching their defaults, so no record is
// needed. Every file is written whole, which makes a repeated call after a failure complete the
// job.
Result<void> add_open_with(const fs::path& exe, const std::vector<std::string>& extensions) {
    TRY_VOID(need(applications_dir(), "应用程序目录"));
    const auto mimes = mime_types_for_extensions(extensions);
    TRY_VOID(write_text(applications_dir() / std::string(kOpenWithEntry),
                        entry_text(kOpenWithLabel, exe, mimes), 0644));
    KeyFile apps = TRY(read_mimeapps());
    for (const auto& mime : mimes) add_association(apps, mime, kOpenWithEntry);
    TRY_VOID(write_mimeapps(apps));

    // Nautilus runs the script with the chosen files as its arguments.
    TRY_VOID(write_text(nautilus_script_path(),
                        format_text("#!/bin/sh\n"
                                    "# {}\n"
                                    "[ \"$#\" -gt 0 ] || exit 0\n"
                                    "exec {} \"$1\"\n",
                                    kOpenWithLabel, shell_quoted(exe.string())),
                        0755));
    // Nemo's list takes the extensions as the caller gave them, each followed by ";", not the MIME
    // types used for the other entries.
    std::string exts;
    for (const auto& e : extensions) exts += e + ";";
    TRY_VOID(write_text(
        nemo_action_path(),
        format_text("[Nemo Action]\n"
                    "Name={}\n"
                    "Comment={}\n"
                    "Exec={} %F\n"
                    "Icon-Name=vistelo\n"
                    "Selection=s\n"
                    "Extensions={}\n",
                    kOpenWithLabel, kOpenWithLabel, desktop_exec_value(exe.string(), false), exts),
        0644));
    // Dolphin reads service menus only when they are executable.
    TRY_VOID(write_text(
        dolphin_service_menu_path(),
        format_text("[Desktop Entry]\n"
                    "Type=Service\n"
                    "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                    "MimeType={}\n"
                    "Actions=openWithVistelo;\n"
                    "\n"
                    "[Desktop Action openWithVistelo]\n"
                    "Name={}\n"
                    "Icon=vistelo\n"
                    "Exec={} %f\n",
                    join_list(mimes), kOpenWithLabel, desktop_exec_value(exe.string(), false)),
        0755));
    refresh_desktop_database();
    return ok();
}

Result<void> remove_open_with(const std::vector<std::string>& extensions) {
    const auto mimes = mime_types_for_extensions(extensions);
    KeyFile apps = TRY(read_mimeapps());
    // Only the "open with" entry is taken out; an association made by set_file_association has its
    // own entry name and remains.
    for (const auto& mime : mimes) drop_association(apps, mime, kOpenWithEntry);
    TRY_VOID(write_mimeapps(apps));
    // One check covers the four removals below, since all their paths start from data_home().
    TRY_VOID(need(applications_dir(), "应用程序目录"));
    TRY_VOID(remove_file(applications_dir() / std::string(kOpenWithEntry)));
    TRY_VOID(remove_file(nautilus_script_path()));
    TRY_VOID(remove_file(nemo_action_path()));
    TRY_VOID(remove_file(dolphin_service_menu_path()));
    refresh_desktop_database();
    return ok();
}

}  // namespace vistelo::platform

/*
 * Works on path text alone, without touching the disk: it decides from the extension whether a
 * name counts as an image, and joins, splits and compares paths. is_supported_image lower-cases
 * the extension before asking the format table, so IMG.JPG and img.jpg get the same answer.
 * Splitting and comparing treat runs of slashes as one and ignore trailing ones, but do not
 * resolve . or .. components.
 */
#include "core/src/file_scanner.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/text.h"
#include "core/src/image_loader/formats.h"

namespace vistelo {

bool file_extension(std::string_view path, std::string_view& ext) {
    auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    // A name ending in a dot gives an empty extension and still answers true; is_supported_image
    // turns it away.
    ext = name.substr(dot + 1);
    return true;
}

std::string lower_extension(std::string_view path) {
    std::string_view ext;
    if (!file_extension(path, ext) || !is_valid_utf8(ext)) return {};
    std::string out;
    out.reserve(ext.size());
    for (size_t i = 0; i < ext.size(); ++i) {
        // KELVIN SIGN lower-cases to "k" under full Unicode case mapping; it is the only
        // non-ASCII character whose lower case lands in the extension tables.
        if (ext.compare(i, 3, "\xE2\x84\xAA") == 0) {
            out += 'k';
            // The loop's own step skips the third byte of the character.
            i += 2;
            continue;
        }
        char c = ext[i];
        // Bytes of other non-ASCII characters pass through unchanged.
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

bool is_raw_extension(std::string_view lower_ext) {
    return std::find(std::begin(kRawImageExts), std::end(kRawImageExts), lower_ext) !=
           std::end(kRawImageExts);
}

bool is_supported_image(std::string_view path) {
    std::string_view raw_ext;
    if (!file_extension(path, raw_ext) || raw_ext.empty()) return false;
    auto ext = lower_extension(path);
    if (ext.empty()) return false;
    return format_for_extension(ext) != nullptr;
}

}  // namespace vistelo

namespace vistelo {

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out += folder;
    if (!folder.empty() && folder.back() != '/') out += '/';
    out += name;
    return out;
}

namespace {
// Stops at one character, so the root stays "/".
std::string_view strip_trailing_slashes(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
}
}  // namespace

std::optional<std::string> parent_path(std::string_view path) {
    path = strip_trailing_slashes(path);
    if (path.empty() || path == "/") return std::nullopt;
    auto slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return std::string();
    // For /a//b this leaves /a/, which the next loop cuts to /a; for /a.jpg it leaves nothing,
    // which means the root.
    auto parent = path.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
    if (parent.empty()) return std::string("/");
    return std::string(parent);
}

std::string_view last_component(std::string_view path) {
    path = strip_trailing_slashes(path);
    if (path == "/") return {};
    auto slash = path.find_last_of('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return {};
    return name;
}

bool same_path(std::string_view a, std::string_view b) {
    // A leading separator (the root) is a component of its own.
    bool ra = !a.empty() && a.front() == '/', rb = !b.empty() && b.front() == '/';
    // /a and a would otherwise compare equal, as the loop skips leading slashes.
    if (ra != rb) return false;
    size_t i = 0, j = 0;
    for (;;) {
        while (i < a.size() && a[i] == '/') ++i;
        while (j < b.size() && b[j] == '/') ++j;
        // Slashes are skipped first, so a/b and a/b/ run out together and match, while a and a/b
        // do not.
        if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
        size_t ei = a.find('/', i), ej = b.find('/', j);
        if (ei == std::string_view::npos) ei = a.size();
        if (ej == std::string_view::npos) ej = b.size();
        if (a.substr(i, ei - i) != b.substr(j, ej - j)) return false;
        i = ei;
        j = ej;
    }
}

}  // namespace vistelo

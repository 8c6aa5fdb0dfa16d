/*
 * Pure string functions that take URLs apart, convert between raw and percent-encoded text, and
 * choose a media type from a file name; they touch no file and hold no state between calls. An
 * asset request passes through split_uri first, which drops query and fragment and leaves the path
 * encoded, and then through percent_decode, which yields the local path. Malformed input gives an
 * empty optional, so callers must test the result before using it. asset_url_is_versioned reads
 * the raw URL itself, because the query is gone after the split.
 */
#include "shell/uri_paths.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace vistelo::shell {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        // A digit past the end counts as invalid, so a text ending in "%4" is refused, not read
        // beyond its end. For "%2F", hi is 2 and lo is 15, giving 47, the "/" character.
        int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        char decoded = static_cast<char>(hi * 16 + lo);
        // A NUL would end the text early for any C function that later takes it as a path.
        if (decoded == '\0') return std::nullopt;
        out.push_back(decoded);
        i += 2;
    }
    return out;
}

std::string percent_encode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        bool keep = std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' ||
                    c == '*' || c == '\'' || c == '(' || c == ')';
        // isalnum follows the locale and may accept bytes above 127; the second test makes sure
        // that each byte of a UTF-8 sequence is escaped.
        if (keep && c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

std::optional<UriParts> split_uri(std::string_view uri) {
    auto colon = uri.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    UriParts parts;
    parts.scheme = std::string(uri.substr(0, colon));
    std::string_view rest = uri.substr(colon + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto slash = rest.find('/');
    parts.host = std::string(rest.substr(0, slash));
    parts.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    return parts;
}

std::optional<std::string> asset_file_path(std::string_view uri) {
    auto parts = split_uri(uri);
    if (!parts || parts->host != "localhost") return std::nullopt;
    // split_uri leaves at least "/" in the path, so dropping one character is in range. That slash
    // only separates the host; the absolute path brings its own, encoded or not:
    // "/%2Fhome%2Fa.png" becomes "/home/a.png".
    auto decoded = percent_decode(std::string_view(parts->path).substr(1));
    if (!decoded || decoded->empty() || decoded->front() != '/') return std::nullopt;
    return decoded;
}

bool asset_url_is_versioned(std::string_view uri) {
    uri = uri.substr(0, uri.find('#'));
    auto start = uri.find('?');
    if (start == std::string_view::npos) return false;
    std::string_view query = uri.substr(start + 1);
    while (!query.empty()) {
        auto end = query.find('&');
        std::string_view item = query.substr(0, end);
        // Longer than two characters means that "v=" with nothing after it does not count, while a
        // later "v=1" in the same query still does.
        if (item.size() > 2 && item.substr(0, 2) == "v=") return true;
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    return false;
}

std::string media_type_for(std::string_view path) {
    static const std::array<std::pair<std::string_view, std::string_view>, 31> table{{
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"apng", "image/apng"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"jpe", "image/jpeg"},
        {"jfif", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"bmp", "image/bmp"},
        {"ico", "image/x-icon"},
        {"avif", "image/avif"},
        {"heic", "image/heic"},
        {"heif", "image/heif"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"jxl", "image/jxl"},
        {"mp4", "video/mp4"},
        {"webm", "video/webm"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"wasm", "application/wasm"},
    }};
    // Only the last path component is searched for a dot, so "/pics.d/readme" has no extension.
    // The last dot decides: "a.tar.PNG" is looked up as "png".
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (const auto& [key, type] : table)
        if (key == ext) return std::string(type);
    return "application/octet-stream";
}

}  // namespace vistelo::shell

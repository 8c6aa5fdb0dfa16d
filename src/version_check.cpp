#include "src/version_check.h"

#include <algorithm>
#include <utility>

namespace vistelo {

namespace {

// The code point at the start of `s` and its length in bytes; 0 length for invalid UTF-8.
std::pair<char32_t, std::size_t> decode_at(std::string_view s) {
    auto b = static_cast<unsigned char>(s[0]);
    std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (len == 0 || len > s.size()) return {0, 0};
    char32_t c = len == 1 ? b : b & (0xFF >> (len + 1));
    for (std::size_t i = 1; i < len; ++i) {
        auto n = static_cast<unsigned char>(s[i]);
        if ((n & 0xC0) != 0x80) return {0, 0};
        c = (c << 6) | (n & 0x3F);
    }
    return {c, len};
}

// Unicode's White_Space property.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// White space at both ends, as the service's text may carry any.
std::string_view trim_unicode_space(std::string_view s) {
    while (!s.empty()) {
        auto [c, len] = decode_at(s);
        if (len == 0 || !is_unicode_space(c)) break;
        s.remove_prefix(len);
    }
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        auto [c, len] = decode_at(s.substr(start));
        if (len == 0 || start + len != s.size() || !is_unicode_space(c)) break;
        s.remove_suffix(len);
    }
    return s;
}

}  // namespace

std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
    text = trim_unicode_space(text);
    if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::vector<std::uint64_t> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        std::string_view part = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty()) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
            if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        parts.push_back(value);
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

bool is_newer_version(std::string_view remote, std::string_view current) {
    auto r = parse_version(remote);
    auto c = parse_version(current);
    if (!r || !c) return false;
    const std::size_t n = std::max(r->size(), c->size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t a = i < r->size() ? (*r)[i] : 0;
        const std::uint64_t b = i < c->size() ? (*c)[i] : 0;
        if (a != b) return a > b;
    }
    return false;
}

}  // namespace vistelo

// Small text helpers shared by the core and the application.
#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vistelo {

bool is_valid_utf8(std::string_view s);

// Unicode's White_Space property.
bool is_unicode_space(char32_t c);

// `s` without Unicode white space at either end; stops at invalid UTF-8.
std::string_view trim_unicode_space(std::string_view s);

// ASCII lower-casing; bytes above 0x7F are kept as they are.
std::string ascii_lower(std::string_view s);

// The pieces with `separator` between each two.
std::string join_text(const std::vector<std::string>& pieces, std::string_view separator);

// `count` characters drawn uniformly from A-Z, a-z and 0-9 by the system's random source: the
// random part of temporary names.
std::string random_alnum(std::size_t count);

namespace detail {
inline void append_text(std::string& out, std::string_view s) { out += s; }
inline void append_text(std::string& out, const char* s) { out += s; }
inline void append_text(std::string& out, const std::string& s) { out += s; }
inline void append_text(std::string& out, char c) { out += c; }
inline void append_text(std::string& out, bool b) { out += b ? "true" : "false"; }
template <class T>
requires std::is_arithmetic_v<T>
void append_text(std::string& out, T v) { out += std::to_string(v); }
void format_into(std::string& out, std::string_view& pattern);
}  // namespace detail

// Fills each "{}" of `pattern` with the next argument, in order ("删除失败: {}").
template <class... A>
std::string format_text(std::string_view pattern, const A&... args) {
    std::string out;
    out.reserve(pattern.size() + 32);
    ((detail::format_into(out, pattern), detail::append_text(out, args)), ...);
    out += pattern;
    return out;
}

}  // namespace vistelo

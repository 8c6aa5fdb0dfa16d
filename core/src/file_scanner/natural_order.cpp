// Natural name order of folder listings.
#include <algorithm>
#include <cstddef>
#include <string_view>

#include "core/src/file_scanner.h"

namespace vistelo {

namespace {

using u128 = unsigned __int128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One scalar value starting at s[i]; i moves past it. A stray byte counts as one character of its
// own value so that the order stays total on any input.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80             ? 1
                      : (c & 0xE0) == 0xC0 ? 2
                      : (c & 0xF0) == 0xE0 ? 3
                      : (c & 0xF8) == 0xF0 ? 4
                                           : 1;
    if (len == 1 || i + len > s.size()) {
        ++i;
        return c;
    }
    char32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

char32_t fold_ascii(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// A run of digits as a number; one that does not fit counts as the largest value.
u128 run_value(std::string_view run) {
    constexpr u128 kMax = ~static_cast<u128>(0);
    u128 v = 0;
    for (char c : run) {
        unsigned d = static_cast<unsigned>(c - '0');
        if (v > (kMax - d) / 10) return kMax;
        v = v * 10 + d;
    }
    return v;
}

std::size_t digit_run_end(std::string_view s, std::size_t i) {
    while (i < s.size() && is_digit(s[i])) ++i;
    return i;
}

bool is_continuation(std::string_view s, std::size_t i) {
    return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
}

// Where a comparison may start: past the bytes both names share, backed up to the start of the
// character and of the digit run there, so that what was skipped compares equal in every way.
// Names in one folder share long prefixes ("IMG_2024"), so this saves most of the work of a sort.
std::size_t shared_start(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size()), p = 0;
    while (p < n && a[p] == b[p]) ++p;
    while (p > 0 && (is_continuation(a, p) || is_continuation(b, p))) --p;
    while (p > 0 && is_digit(a[p - 1])) --p;
    return p;
}

}  // namespace

bool natural_less(std::string_view a, std::string_view b) {
    std::size_t i = shared_start(a, b), j = i;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            std::size_t ei = digit_run_end(a, i), ej = digit_run_end(b, j);
            u128 va = run_value(a.substr(i, ei - i)), vb = run_value(b.substr(j, ej - j));
            if (va != vb) return va < vb;
            if (ei - i != ej - j) return ei - i > ej - j;
            i = ei;
            j = ej;
            continue;
        }
        char32_t x = fold_ascii(next_scalar(a, i)), y = fold_ascii(next_scalar(b, j));
        if (x != y) return x < y;
    }
    return i == a.size() && j < b.size();
}

}  // namespace vistelo

namespace vistelo {

std::string natural_sort_key(std::string_view name) {
    std::string key;
    key.reserve(name.size() + 8);
    for (std::size_t i = 0; i < name.size();) {
        if (!is_digit(name[i])) {
            auto c = static_cast<unsigned char>(name[i]);
            if (c < 0x80) {
                key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
                ++i;
            } else {
                // UTF-8 keeps the order of scalar values, so other characters stay as they are.
                std::size_t start = i;
                next_scalar(name, i);
                key.append(name.substr(start, i - start));
            }
            continue;
        }
        // A digit run: a mark that sits where the digits sit among characters, the value as
        // its significant bytes with their count in front, then the run length inverted so that
        // the longer of two equal values comes first.
        std::size_t end = digit_run_end(name, i);
        u128 v = run_value(name.substr(i, end - i));
        unsigned char bytes[16];
        int n = 0;
        for (; v != 0; v >>= 8) bytes[n++] = static_cast<unsigned char>(v & 0xFF);
        key += '0';
        key += static_cast<char>(n);
        while (n > 0) key += static_cast<char>(bytes[--n]);
        std::size_t len = std::min<std::size_t>(end - i, 255);
        key += static_cast<char>(255 - len);
        i = end;
    }
    return key;
}

}  // namespace vistelo

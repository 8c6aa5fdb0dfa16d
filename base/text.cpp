/*
 * Text helpers that work on bytes and do not depend on the locale: checking and trimming UTF-8,
 * lower-casing, joining, random names and filling "{}" patterns. The UTF-8 check is strict about
 * each sequence, while trimming uses a lighter decoder that only has to recognize white space at
 * the ends. format_into is the step that format_text repeats before each argument.
 */
#include "base/text.h"

#include <sys/random.h>

#include <utility>

namespace vistelo {

bool is_valid_utf8(std::string_view s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        unsigned cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else
            return false;
        // The text ends in the middle of a character.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses a character written in more bytes than it needs: C0 AF would decode to 0x2F,
        // which fits in one byte.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000))
            return false;
        // Code points end at 0x10FFFF, and the surrogates D800 to DFFF belong to UTF-16 only.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::string random_alnum(std::size_t count) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    while (out.size() < count) {
        unsigned char bytes[16];
        ssize_t n = ::getrandom(bytes, sizeof bytes, 0);
        // An interrupted call delivers nothing and is tried again.
        if (n <= 0) continue;
        for (ssize_t i = 0; i < n && out.size() < count; ++i)
            if (bytes[i] < 248) out += kAlphabet[bytes[i] % 62];  // 248 = 4 * 62: no bias
    }
    return out;
}

namespace detail {
// Moves the text before the next "{}" to `out` and drops both from the pattern, so the caller can
// append the argument right there. With no place left the pattern runs empty and further arguments
// land at the end: "x {}" with 1 and 2 gives "x 12".
void format_into(std::string& out, std::string_view& pattern) {
    auto at = pattern.find("{}");
    if (at == std::string_view::npos) {
        out += pattern;
        pattern = {};
        return;
    }
    out += pattern.substr(0, at);
    pattern.remove_prefix(at + 2);
}
}  // namespace detail

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

std::string join_text(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // An empty piece still gets its separator: "a", "" and "b" joined with "," give "a,,b".
        if (i) out += separator;
        out += pieces[i];
    }
    return out;
}

namespace {

// The code point at the start of `s` and its length in bytes; 0 length for invalid UTF-8.
std::pair<char32_t, std::size_t> decode_at(std::string_view s) {
    auto b = static_cast<unsigned char>(s[0]);
    // Tested from the highest lead byte down. What remains, 0x80 to 0xBF, is a continuation byte,
    // which cannot start a character.
    std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (len == 0 || len > s.size()) return {0, 0};
    // The mask keeps the payload bits of the lead byte. For E3 80 80 the length is 3 and the mask
    // 0x0F, which leaves 3 and ends at 0x3000.
    char32_t c = len == 1 ? b : b & (0xFF >> (len + 1));
    for (std::size_t i = 1; i < len; ++i) {
        auto n = static_cast<unsigned char>(s[i]);
        if ((n & 0xC0) != 0x80) return {0, 0};
        c = (c << 6) | (n & 0x3F);
    }
    return {c, len};
}

}  // namespace

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view s) {
    while (!s.empty()) {
        auto [c, len] = decode_at(s);
        if (len == 0 || !is_unicode_space(c)) break;
        s.remove_prefix(len);
    }
    while (!s.empty()) {
        // Steps back over continuation bytes to the lead byte of the last character, two steps for
        // E3 80 80.
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        auto [c, len] = decode_at(s.substr(start));
        // The character must end exactly where the text does. With a stray 0x80 after a space, the
        // space decodes with length 1 but two bytes remain, so trimming stops.
        if (len == 0 || start + len != s.size() || !is_unicode_space(c)) break;
        s.remove_suffix(len);
    }
    return s;
}

}  // namespace vistelo

/*
 * Converts between colour text and an opaque RGBA value. Input is trimmed code point by code
 * point, then read either as `rgb(...)`, whose parts go through the decimal reader and are limited
 * to a byte, or as six hexadecimal characters. Failures come back as message texts in the result.
 * The reverse direction writes the three colour bytes and drops alpha.
 */
#include "src/window_bgcolor.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/text.h"

namespace vistelo {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at s[i]; `len` receives its length (1 for a stray byte).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80           ? 1
                    : (b >> 5) == 0x6  ? 2
                    : (b >> 4) == 0xE  ? 3
                    : (b >> 3) == 0x1E ? 4
                                       : 0;
    // Refuses a byte that cannot start a sequence and a sequence cut off by the end of the text.
    // The replacement character is not white space, so trimming stops at malformed bytes.
    if (n == 0 || i + n > s.size()) {
        len = 1;
        return 0xFFFD;
    }
    // Keeps only the payload bits of the first byte. For E3 80 80 the mask is 0x0F, leaving 3; two
    // shifts by six bits make 0x3000, the ideographic space.
    char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) {
        auto cont = static_cast<unsigned char>(s[i + k]);
        if ((cont & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (cont & 0x3F);
    }
    len = n;
    return c;
}

// Trims Unicode white space from both ends, as the page's own trimming does.
std::string_view trim(std::string_view s) {
    while (!s.empty()) {
        std::size_t len = 0;
        if (!is_white_space(decode_at(s, 0, len))) break;
        s.remove_prefix(len);
    }
    while (!s.empty()) {
        // Step back to the start of the last code point.
        std::size_t start = s.size() - 1;
        // Passes back over at most three continuation bytes, the most a four-byte sequence can
        // have.
        while (start > 0 && s.size() - start < 4 &&
               (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        std::size_t len = 0;
        char32_t c = decode_at(s, start, len);
        // The decoded character must end exactly at the end of the text. For "A" followed by a
        // stray 0x80 it ends one byte short, so nothing is cut.
        if (start + len != s.size() || !is_white_space(c)) break;
        s.remove_suffix(len);
    }
    return s;
}

// A decimal number: optional sign, digits with an optional fraction and exponent, or inf,
// infinity and nan in any letter case.
std::optional<double> parse_decimal(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // from_chars takes a minus sign itself, so "+-5" would pass without the second sign check. The
    // parenthesis check keeps out the "nan(...)" forms it also accepts.
    if (s.empty() || s.front() == '+' || s.front() == '-' || s.find('(') != std::string_view::npos)
        return {};
    double v = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // Characters left over, as in "12px", make the whole number invalid.
    if (res.ptr != s.data() + s.size()) return {};
    if (res.ec == std::errc::result_out_of_range) {
        // On a range error from_chars leaves v unchanged, so the exponent's sign picks the result:
        // "1e-400" becomes 0 and "1e400" infinity, which the channel limit turns into 255.
        auto e = s.find_first_of("eE");
        bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
        v = tiny ? 0.0 : HUGE_VAL;
    } else if (res.ec != std::errc()) {
        return {};
    }
    return negative ? -v : v;
}

std::uint8_t channel(double v) {
    // NaN fails both comparisons below, and converting it to an integer would be undefined.
    if (std::isnan(v)) return 0;
    // Halves round away from zero, so 127.5 becomes 128. Rounding before the limits turns 255.4
    // into 255.
    v = std::round(v);
    if (v < 0) return 0;
    if (v > 255) return 255;
    return static_cast<std::uint8_t>(v);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Result<Rgba> apply_window_bgcolor(std::string_view text) {
    std::string_view t = trim(text);
    // The prefix is matched in lower case only; "RGB(1,2,3)" falls through to the hexadecimal
    // branch and fails on its length.
    if (t.starts_with("rgb(") && t.ends_with(")") && t.size() >= 5) {
        std::string_view inner = t.substr(4, t.size() - 5);
        std::vector<std::string_view> parts;
        for (;;) {
            auto comma = inner.find(',');
            // Without a comma, npos takes the whole rest. "rgb()" therefore yields one empty part
            // and fails the count below.
            parts.push_back(inner.substr(0, comma));
            if (comma == std::string_view::npos) break;
            inner.remove_prefix(comma + 1);
        }
        if (parts.size() < 3) return fail(format_text("rgb() 参数不足：{}", t));
        std::uint8_t rgb[3];
        // Reads only the first three parts: "rgb(300, -5, 127.5, x)" gives 255, 0, 128, and the
        // "x" is never looked at.
        for (int i = 0; i < 3; ++i) {
            auto v = parse_decimal(trim(parts[i]));
            if (!v) return fail(format_text("rgb() 数值解析失败：{}", t));
            rgb[i] = channel(*v);
        }
        return Rgba{rgb[0], rgb[1], rgb[2], 255};
    }
    std::string_view hex = t;
    while (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
    // Counted before a plus sign is removed, so "+1A2B3" passes with five digits and reads as 01,
    // A2, B3.
    if (hex.size() != 6) return fail(format_text("颜色应为 RRGGBB 或 rgb(r, g, b)：{}", t));
    std::string_view digits = hex;
    if (digits.front() == '+') digits.remove_prefix(1);  // the number reader takes one plus sign
    std::uint32_t value = 0;
    for (char c : digits) {
        int d = hex_digit(c);
        if (d < 0) return fail("颜色解析失败：invalid digit found in string");
        value = value * 16 + static_cast<std::uint32_t>(d);
    }
    // Each cast keeps the low eight bits: 0x1A1D23 shifted by 16 is 1A, and shifted by 8 is 1A1D,
    // cut to 1D.
    return Rgba{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                static_cast<std::uint8_t>(value), 255};
}

std::string color_hex_text(Rgba c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(6, '0');
    std::uint8_t bytes[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; ++i) {
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 0xF];
    }
    return out;
}

}  // namespace vistelo

/*
 * Turns dotted version text into lists of 64-bit numbers and orders two such lists part by part.
 * The comparison sends both strings through the parser first, so unreadable text on either side
 * never counts as an update.
 */
#include "src/version_check.h"

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace vistelo {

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
        // Catches "1..2" and ".1", and also "1.", where start equals the text's length and substr
        // yields an empty part.
        if (part.empty()) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
            // Tested before multiplying, because unsigned overflow would wrap silently. With value
            // 1844674407370955161, digit 5 still fits, but digit 6 lowers the limit to
            // 1844674407370955160 and is refused.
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
        // The first difference decides: "1.10" beats "1.9" because 10 > 9 as numbers.
        if (a != b) return a > b;
    }
    return false;
}

}  // namespace vistelo

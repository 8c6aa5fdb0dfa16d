// Naming a file's content format from its first bytes.
#include <algorithm>

#include "core/src/image_loader.h"
#include "core/src/image_loader/formats.h"

namespace vistelo {

namespace {

struct Signature {
    std::size_t offset;
    std::string_view bytes;
};

// A format matches when both signatures do; an empty second signature always matches.
struct ContentFormat {
    std::string_view name;
    Signature first;
    Signature second = {0, {}};
};

using namespace std::string_view_literals;

// Formats the viewer does not decode but still names, after those of the formats table (no
// signature of one list is a prefix of the other's).
const ContentFormat kFormats[] = {
    {"DDS", {0, "DDS "sv}},    {"HDR", {0, "#?RADIANCE"sv}}, {"EXR", {0, "\x76\x2F\x31\x01"sv}},
    {"FF", {0, "farbfeld"sv}}, {"QOI", {0, "qoif"sv}},       {"PBM", {0, "P1"sv}},
    {"PBM", {0, "P2"sv}},      {"PBM", {0, "P3"sv}},         {"PBM", {0, "P4"sv}},
    {"PBM", {0, "P5"sv}},      {"PBM", {0, "P6"sv}},         {"PBM", {0, "P7"sv}},
};

bool matches(std::span<const std::uint8_t> head, const Signature& sig) {
    if (head.size() < sig.offset + sig.bytes.size()) return false;
    return std::equal(sig.bytes.begin(), sig.bytes.end(),
                      head.begin() + static_cast<std::ptrdiff_t>(sig.offset),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// PCX: manufacturer 10, a version the format defines (0, 2, 3, 4 or 5) and run-length encoding.
bool is_pcx(std::span<const std::uint8_t> head) {
    if (head.size() < 3 || head[0] != 0x0A || head[2] != 0x01) return false;
    return head[1] == 0 || (head[1] >= 2 && head[1] <= 5);
}

}  // namespace

std::optional<std::string_view> content_format_name(std::span<const std::uint8_t> head) {
    if (const FormatEntry* f = format_for_content(head, false); f && !f->content_name.empty())
        return f->content_name;
    for (const auto& f : kFormats)
        if (matches(head, f.first) && matches(head, f.second)) return f.name;
    if (is_pcx(head)) return "PCX";
    return std::nullopt;
}

}  // namespace vistelo

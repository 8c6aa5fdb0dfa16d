// Naming a file's content format from its first bytes.
#include <algorithm>

#include "core/src/image_loader.h"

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

// Checked in this order; the first format all of whose signatures match names the content.
const ContentFormat kFormats[] = {
    {"PNG", {0, "\x89PNG\r\n\x1A\n"sv}},
    {"JPG", {0, "\xFF\xD8\xFF"sv}},
    {"GIF", {0, "GIF89a"sv}},
    {"GIF", {0, "GIF87a"sv}},
    {"WEBP", {0, "RIFF"sv}, {8, "WEBP"sv}},
    {"TIFF", {0, "MM\x00\x2A"sv}},
    {"TIFF", {0, "II\x2A\x00"sv}},
    {"DDS", {0, "DDS "sv}},
    {"BMP", {0, "BM"sv}},
    {"ICO", {0, "\x00\x00\x01\x00"sv}},
    {"HDR", {0, "#?RADIANCE"sv}},
    // The box size of the file-type box varies; its first two bytes are zero for any sane size.
    {"AVIF", {0, "\x00\x00"sv}, {4, "ftypavif"sv}},
    {"EXR", {0, "\x76\x2F\x31\x01"sv}},
    {"FF", {0, "farbfeld"sv}},
    {"QOI", {0, "qoif"sv}},
    {"PBM", {0, "P1"sv}},
    {"PBM", {0, "P2"sv}},
    {"PBM", {0, "P3"sv}},
    {"PBM", {0, "P4"sv}},
    {"PBM", {0, "P5"sv}},
    {"PBM", {0, "P6"sv}},
    {"PBM", {0, "P7"sv}},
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
    for (const auto& f : kFormats)
        if (matches(head, f.first) && matches(head, f.second)) return f.name;
    if (is_pcx(head)) return "PCX";
    return std::nullopt;
}

}  // namespace vistelo

// The JPEG segment walks on arbitrary bytes: the search for the Exif segment, and the rewrite
// that puts a block (the one found, or one made of the input) in its place.
#include <algorithm>

#include "core/src/jpeg_segments.h"

namespace {

struct Span {
    const std::uint8_t* data;
    std::size_t size;
    bool reach(std::size_t end) const { return end <= size; }
    std::uint8_t operator[](std::size_t i) const { return data[i]; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Span bytes{data, size};
    const auto found = vistelo::find_exif_app1(bytes, size);
    std::vector<std::uint8_t> file(data, data + size);
    std::vector<std::uint8_t> block;
    if (found) {
        if (found->first > found->second || found->second > size) __builtin_trap();
        block.assign(data + found->first, data + found->second);
    } else {
        block = {0xFF, 0xE1};
        block.insert(block.end(), data, data + std::min<std::size_t>(size, 300));
    }
    const auto out = vistelo::with_exif_block(block, file);
    if (out && out->size() > file.size() + block.size()) __builtin_trap();
    return 0;
}

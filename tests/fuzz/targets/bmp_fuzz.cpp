// BMP reader on arbitrary bytes: every input must give a picture or an error, within its data.
#include "core/src/image_loader/codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vistelo::codec::Bytes bytes(data, size);
    auto size_read = vistelo::codec::bmp_dimensions(bytes.first(size < 64 ? size : 64));
    // Pictures the limit allows but that take long to fill only slow the search down.
    if (size_read && std::uint64_t{size_read->first} * size_read->second > (1u << 22)) return 0;
    (void)vistelo::codec::decode_bmp(bytes);
    // The reader also serves icons, whose bitmaps come without the file header.
    if (size > 14) (void)vistelo::codec::decode_ico_dib(bytes.subspan(14));
    return 0;
}

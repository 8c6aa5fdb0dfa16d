// BMP reader on arbitrary bytes: every input must give a picture or an error, within its data.
#include "core/src/image_loader/codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vistelo::codec::Bytes bytes(data, size);
    auto header = vistelo::codec::bmp_header(bytes.first(size < 128 ? size : 128));
    // Pictures the limit allows but that take long to fill only slow the search down.
    if (header && std::uint64_t{header->width} * header->height > (1u << 22)) return 0;
    (void)vistelo::codec::decode_bmp(bytes);
    // The reader also serves icons, whose bitmaps come without the file header.
    if (size > 14) (void)vistelo::codec::decode_ico_dib(bytes.subspan(14));
    return 0;
}

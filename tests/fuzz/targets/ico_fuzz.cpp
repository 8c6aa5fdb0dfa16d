// ICO reader on arbitrary bytes, including entries that hold PNG data.
#include "core/src/image_loader/codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vistelo::codec::decode_ico(vistelo::codec::Bytes(data, size));
    return 0;
}

// The TIFF-header scan on arbitrary bytes, and the orientation step with the value it finds.
#include "core/src/exif_orientation.h"
#include "core/src/image_ops/orient.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto found = vistelo::scan_tiff_orientation({data, size});
    if (found && size >= 2) {
        auto img =
            vistelo::ImageBuffer::create(vistelo::ColorType::La8, 1 + data[0] % 7, 1 + data[1] % 5);
        if (img) {
            std::fill(img.value()->data(), img.value()->data() + img.value()->size_bytes(),
                      std::uint8_t{7});
            (void)vistelo::apply_orientation(*img, *found);
        }
    }
    return 0;
}

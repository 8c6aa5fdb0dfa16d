// Writes the seed corpus of each fuzz target: small valid files of the shapes the readers know.
#include <filesystem>
#include <fstream>

#include "tests/core/image_fixtures.h"

using namespace vistelo::fixtures;
namespace fs = std::filesystem;

// Builds small picture files in memory from the fixture helpers and writes them into one folder
// per kind of reader, under the root given as the only argument. Each put() creates its folder
// first, because opening a file stream does not, and replaces a file of the same name. Binary mode
// keeps byte 10 from being turned into a line ending on platforms that translate it. The palette,
// pixel rows and JPEG pieces are built once and shared between seeds.
static void put(const fs::path& dir, const std::string& name, const std::string& bytes) {
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const fs::path root = argv[1];
    // Four colours, so the palette seeds that use it keep their pixel indices within 0 to 3.
    const std::vector<std::uint32_t> pal = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    const std::string rows24 =
        padded_rows({bytes({1, 2, 3, 4, 5, 6}), bytes({7, 8, 9, 10, 11, 12})});
    put(root / "bmp", "24.bmp", bmp_file(info_header(2, 2, 24, 0), rows24));
    // A negative height marks rows stored top to bottom, a separate path from the usual bottom-up
    // order.
    put(root / "bmp", "32.bmp",
        bmp_file(info_header(2, -1, 32, 0), bytes({1, 2, 3, 4, 5, 6, 7, 8})));
    put(root / "bmp", "8.bmp",
        bmp_file(info_header(3, 1, 8, 0, 40, {}, pal, 4), padded_rows({bytes({0, 1, 3})})));
    put(root / "bmp", "4.bmp",
        bmp_file(info_header(3, 1, 4, 0, 40, {}, pal, 4), padded_rows({bytes({0x12, 0x30})})));
    // Nine one-bit pixels spill into a second byte: 0xA5 holds eight, and the top bit of 0x80 is
    // the ninth.
    put(root / "bmp", "1.bmp",
        bmp_file(info_header(9, 1, 1, 0, 40, {}, {0, 0xFFFFFF}),
                 padded_rows({bytes({0xA5, 0x80})})));
    // Covers each kind of RLE8 code: a run of four 1s, end of line, three literal pixels with a
    // pad byte, a move right by one, and end of bitmap.
    put(root / "bmp", "rle8.bmp",
        bmp_file(info_header(4, 2, 8, 1, 40, {}, pal, 4),
                 bytes({4, 1, 0, 0, 0, 3, 2, 3, 1, 0, 0, 2, 1, 0, 0, 1})));
    put(root / "bmp", "rle4.bmp",
        bmp_file(info_header(4, 1, 4, 2, 40, {}, pal, 4),
                 bytes({4, 0x12, 0, 3, 0x12, 0x30, 0, 1})));
    // The pixel reads as 0x07E0, low byte first: every green bit set and no others. Two zeros pad
    // the row to four bytes.
    put(root / "bmp", "565.bmp",
        bmp_file(info_header(1, 1, 16, 3, 40, {0xF800, 0x07E0, 0x001F}),
                 bytes({0xE0, 0x07, 0, 0})));
    put(root / "bmp", "v5.bmp",
        bmp_file(info_header(1, 1, 32, 3, 124, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}),
                 bytes({1, 2, 3, 4})));
    put(root / "bmp", "core.bmp",
        bmp_file(bytes({12, 0, 0, 0, 1, 0, 1, 0, 1, 0, 24, 0}), bytes({1, 2, 3, 0})));

    // One bit per pixel, set for transparent: 0x40 marks the second pixel of the first stored row.
    const std::string mask = padded_rows({bytes({0x40}), bytes({0x00})});
    // Icon bitmaps give twice the picture's height, here 4 for 2 rows, because the mask follows
    // the colours.
    put(root / "ico", "32.ico",
        ico_file({{2, 2, 32,
                   info_header(2, 4, 32, 0) +
                       bytes({1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}) + mask}}));
    put(root / "ico", "24.ico", ico_file({{2, 2, 24, info_header(2, 4, 24, 0) + rows24 + mask}}));
    put(root / "ico", "8.ico",
        ico_file({{2, 2, 8,
                   info_header(2, 4, 8, 0, 40, {}, pal, 4) +
                       padded_rows({bytes({1, 2}), bytes({3, 0})}) + mask},
                  {1, 1, 24, info_header(1, 2, 24, 0) + bytes({1, 2, 3, 0, 0, 0, 0, 0})}}));
    put(root / "ico", "png.ico",
        ico_file({{1, 1, 32, bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,   0, 0, 13,
                                    'I',  'H', 'D', 'R', 0,    0,    0,    1,    0,   0, 0, 1,
                                    8,    6,   0,   0,   0,    0x1F, 0x15, 0xC4, 0x89})}}));

    put(root / "scan", "le.tif", orientation_block(6));
    put(root / "scan", "be.tif", orientation_block(8, true));
    // The ten filler bytes put the Exif mark away from offset 0, and tag 271 makes the scan step
    // over an entry before reaching 274. The explicit length 6 keeps the two zero bytes.
    put(root / "scan", "exif.bin",
        std::string(10, 'x') + std::string("Exif\0\0", 6) +
            tiff_block({short_tag(271, {1}), short_tag(274, {3})}));
    put(root / "scan", "gps.bin",
        std::string("Exif\0\0", 6) +
            tiff_block({short_tag(274, {5})}, {rational_tag(33434, {1, 2})}, {ascii_tag(1, "N")}));

    // JPEG marker layouts: SOI, APP0, an Exif APP1, a frame header, a scan and its end.
    auto seg = [](int marker, const std::string& payload) {
        // The length counts its own two bytes but not the marker, high byte first: the 9-byte
        // frame gives 11, written 00 0B. A payload may hold at most 65533 bytes.
        const std::size_t len = payload.size() + 2;
        return bytes({0xFF, marker, static_cast<int>(len >> 8), static_cast<int>(len & 0xFF)}) +
               payload;
    };
    const std::string exif =
        std::string("Exif\0\0", 6) +
        tiff_block({short_tag(274, {6})}, {long_tag(40962, {1}), short_tag(40963, {1})});
    const std::string frame = bytes({8, 0, 2, 0, 3, 1, 1, 0x11, 0});
    const std::string scan = bytes({0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0x12, 0x34, 0xFF, 0xD9});
    put(root / "jpeg", "exif.jpg",
        bytes({0xFF, 0xD8}) + seg(0xE0, "JFIF" + std::string(10, '\0')) + seg(0xE1, exif) +
            seg(0xC0, frame) + scan);
    // An APP1 without Exif data comes first, so the marker alone cannot decide. Then come a fill
    // byte and a marker that has no length field.
    put(root / "jpeg", "xmp-first.jpg",
        bytes({0xFF, 0xD8}) + seg(0xE1, "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0')) +
            bytes({0xFF, 0xFF, 0xD0}) + seg(0xE1, exif) + seg(0xC2, frame) + scan);
    put(root / "jpeg", "plain.jpg", bytes({0xFF, 0xD8}) + seg(0xC0, frame) + scan);
    return 0;
}

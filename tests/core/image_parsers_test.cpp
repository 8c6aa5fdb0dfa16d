// Our own parsers (BMP, ICO, the TIFF-header scan) and the orientation step, on bytes made here.
// Built twice: with the image core, and with AddressSanitizer and UBSan from the sources.
#include <gtest/gtest.h>
#include <spng.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/src/exif_orientation.h"
#include "core/src/image_loader/codecs.h"
#include "core/src/image_ops/orient.h"
#include "tests/core/image_fixtures.h"

namespace vistelo {
namespace {

using namespace fixtures;

// The result is a view into `s`, not a copy, so the string has to outlive it. A temporary passed
// straight into a call is fine, since it lives until the end of the full expression.
codec::Bytes as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Px {
    std::uint32_t x, y;
    std::vector<int> v;  // the pixel's samples
};

// A failed ASSERT leaves only this helper, not the test that called it. The bounds are asserted
// before the row pointer is moved, so a wrong size cannot lead to a read outside the picture.
// Samples are compared one byte each, which fits the 8-bit types in the tables, where channels and
// bytes per pixel are equal.
void expect_pixels(const DecodedImage& img, const std::vector<Px>& pixels,
                   const std::string& name) {
    for (const auto& p : pixels) {
        ASSERT_LT(p.x, img->width()) << name;
        ASSERT_LT(p.y, img->height()) << name;
        const std::uint8_t* s = img->row(p.y) + p.x * bytes_per_pixel(img->type());
        std::vector<int> got(s, s + channel_count(img->type()));
        EXPECT_EQ(got, p.v) << name << " at " << p.x << "," << p.y;
    }
}

// `error` picks the branch in run_cases. A non-empty text has to occur somewhere in the decoder's
// message, and the fields after it are then not looked at. With an empty one, type and size are
// compared, and `pixels` lists just the positions worth checking; it may be empty.
struct DecodeCase {
    std::string name;
    std::string data;
    std::string error = {};  // empty: must decode
    ColorType type = ColorType::Rgb8;
    std::uint32_t w = 0, h = 0;
    std::vector<Px> pixels = {};
};

// The header of `data` as the reader sees it in a file.
using HeaderFn = Result<codec::Header> (*)(const std::string& data);
Result<codec::Header> bmp_header_of(const std::string& data) {
    // `min` keeps `first` within a shorter string, such as the two bytes of "BM". The V5 case
    // needs 14 + 124 = 138 bytes for its two headers, so its size and colour type must be readable
    // although the prefix ends before the header does.
    return codec::bmp_header(as_bytes(data).first(std::min<std::size_t>(data.size(), 128)));
}
Result<codec::Header> ico_header_of(const std::string& data) {
    const int fd = memfd_create("ico", MFD_CLOEXEC);
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        return fail("memfd");
    // The write has moved this descriptor's offset to the end of the data, so the header reader
    // has to seek or read by position itself; it cannot count on starting at byte 0.
    auto r = codec::ico_header(fd);
    close(fd);
    return r;
}

// Decodes each case; every picture must also match what the header reader says of it.
void run_cases(const std::vector<DecodeCase>& cases, Result<DecodedImage> (*decode)(codec::Bytes),
               HeaderFn header) {
    // A failed ASSERT returns from here and drops the cases after it, while a failed EXPECT goes
    // on. A case with an error text ends at `continue`, so the header reader is not asked about
    // it: a header can be in order while the pixels behind it are cut off.
    for (const auto& c : cases) {
        auto r = decode(as_bytes(c.data));
        if (!c.error.empty()) {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
        EXPECT_EQ((*r)->type(), c.type) << c.name;
        EXPECT_EQ((*r)->width(), c.w) << c.name;
        EXPECT_EQ((*r)->height(), c.h) << c.name;
        expect_pixels(*r, c.pixels, c.name);
        auto h = header(c.data);
        ASSERT_TRUE(h.has_value()) << c.name << ": " << h.error();
        EXPECT_EQ(h->width, c.w) << c.name;
        EXPECT_EQ(h->height, c.h) << c.name;
        EXPECT_EQ(h->type, c.type) << c.name;
    }
}

// Spreads `n` greys evenly from 0 to 255: two entries give 0 and 255, and 256 entries give v = i.
// `n` must be at least 2, or the division is by zero. The same value sits in all three channels,
// so these palettes cannot show a swapped channel order; the coloured palette does that.
std::vector<std::uint32_t> grey_palette(int n) {
    std::vector<std::uint32_t> p;
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint32_t>(i * 255 / (n - 1));
        p.push_back(v | v << 8 | v << 16);
    }
    return p;
}

// Two pixels of three bytes in file order, blue first, and without row padding. BMP rows are a
// multiple of four bytes long, so these 6 bytes go through padded_rows wherever a complete picture
// is wanted.
const std::string kBgrBottom = bytes({0, 0, 255, 0, 255, 0});   // red, green
const std::string kBgrTop = bytes({255, 0, 0, 255, 255, 255});  // blue, white

// Pixels are named from the top left, whatever the order in the file. With a positive height the
// first stored row is the bottom one, so kBgrBottom shows at y = 1; with height -2 it shows at y =
// 0. In 32-bit BI_RGB the fourth byte counts as alpha when some pixel has it non-zero: 128 and 0
// stay as they are, while a picture with just a 0 comes out as 255.
TEST(BmpReader, DecodesEveryLayout) {
    // Index 0 is black, 1 red, 2 green and 3 blue. Index 0 being black means that a pixel the RLE
    // data skips looks the same whether it was left at index 0 or cleared to black.
    const std::vector<std::uint32_t> rgbw = {0x000000, 0xFF0000, 0x00FF00,
                                             0x0000FF};  // B G R in 0xRRGGBB
    // The 12-byte header has 16-bit fields for width, height, planes and depth: 1, 1, 1 and 24.
    // The reader has to tell it from the 40-byte form by the size in its first four bytes, because
    // the fields after that lie at other offsets.
    std::string core = bytes({12, 0, 0, 0, 1, 0, 1, 0, 1, 0, 24, 0});
    // A non-zero first byte is a run length. After a zero, the second byte is a command (0 ends
    // the row, 1 the bitmap) or, from 3 up, a count of literal indices padded to an even length.
    // The top row ends after three pixels, so its fourth must be black. Cut to three bytes, the
    // data still holds the whole first run and then half a command.
    std::string rle = bytes({4, 1, 0, 0,        // bottom row: four of index 1
                             0, 3, 2, 3, 1, 0,  // top row: absolute 2, 3, 1 (+ pad)
                             0, 1});            // end of bitmap
    // The 1-bit byte 0xA0 is 1010 0000, so its first three pixels take indices 1, 0, 1. The 4-bit
    // bytes 0x12 0x30 give 1, 2, 3. The bytes 0x00 0x7C read little-endian as 0x7C00, the top five
    // of fifteen bits, which scale from 31 to 255 red. The RLE4 pair 4, 0x12 alternates its two
    // halves over four pixels: 1, 2, 1, 2. A pixel offset of 20 lies before 14 + 40 = 54, where
    // the headers end, so the pixels are taken from behind the tables instead.
    std::vector<DecodeCase> cases = {
        {"24-bit bottom-up",
         bmp_file(info_header(2, 2, 24, 0), padded_rows({kBgrBottom, kBgrTop})),
         "",
         ColorType::Rgb8,
         2,
         2,
         {{0, 0, {0, 0, 255}}, {1, 0, {255, 255, 255}}, {0, 1, {255, 0, 0}}, {1, 1, {0, 255, 0}}}},
        {"24-bit top-down",
         bmp_file(info_header(2, -2, 24, 0), padded_rows({kBgrBottom, kBgrTop})),
         "",
         ColorType::Rgb8,
         2,
         2,
         {{0, 0, {255, 0, 0}}, {1, 1, {255, 255, 255}}}},
        {"32-bit BI_RGB keeps alpha in the fourth byte",
         bmp_file(info_header(2, 1, 32, 0), bytes({10, 20, 30, 128, 1, 2, 3, 0})),
         "",
         ColorType::Rgba8,
         2,
         1,
         {{0, 0, {30, 20, 10, 128}}, {1, 0, {3, 2, 1, 0}}}},
        {"32-bit BI_RGB with unused fourth byte is opaque",
         bmp_file(info_header(1, 1, 32, 0), bytes({10, 20, 30, 0})),
         "",
         ColorType::Rgba8,
         1,
         1,
         {{0, 0, {30, 20, 10, 255}}}},
        {"8-bit grey palette",
         bmp_file(info_header(3, 1, 8, 0, 40, {}, grey_palette(256)),
                  padded_rows({bytes({0, 128, 255})})),
         "",
         ColorType::Rgb8,
         3,
         1,
         {{0, 0, {0, 0, 0}}, {1, 0, {128, 128, 128}}, {2, 0, {255, 255, 255}}}},
        {"1-bit",
         bmp_file(info_header(3, 1, 1, 0, 40, {}, grey_palette(2)), padded_rows({bytes({0xA0})})),
         "",
         ColorType::Rgb8,
         3,
         1,
         {{0, 0, {255, 255, 255}}, {1, 0, {0, 0, 0}}, {2, 0, {255, 255, 255}}}},
        {"4-bit",
         bmp_file(info_header(3, 1, 4, 0, 40, {}, rgbw, 4), padded_rows({bytes({0x12, 0x30})})),
         "",
         ColorType::Rgb8,
         3,
         1,
         {{0, 0, {255, 0, 0}}, {1, 0, {0, 255, 0}}, {2, 0, {0, 0, 255}}}},
        {"index beyond the palette is black",
         bmp_file(info_header(2, 1, 8, 0, 40, {}, {0xFFFFFF, 0xFFFFFF}, 2),
                  padded_rows({bytes({1, 200})})),
         "",
         ColorType::Rgb8,
         2,
         1,
         {{0, 0, {255, 255, 255}}, {1, 0, {0, 0, 0}}}},
        {"16-bit default 5-5-5",
         bmp_file(info_header(2, 1, 16, 0), padded_rows({bytes({0x00, 0x7C, 0x1F, 0x00})})),
         "",
         ColorType::Rgb8,
         2,
         1,
         {{0, 0, {255, 0, 0}}, {1, 0, {0, 0, 255}}}},
        {"16-bit bit fields 5-6-5",
         bmp_file(info_header(1, 1, 16, 3, 40, {0xF800, 0x07E0, 0x001F}),
                  padded_rows({bytes({0xE0, 0x07})})),
         "",
         ColorType::Rgb8,
         1,
         1,
         {{0, 0, {0, 255, 0}}}},
        {"V5 header with alpha mask",
         bmp_file(info_header(1, 1, 32, 3, 124, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}),
                  bytes({1, 2, 3, 4})),
         "",
         ColorType::Rgba8,
         1,
         1,
         {{0, 0, {1, 2, 3, 4}}}},
        {"RLE8",
         bmp_file(info_header(4, 2, 8, 1, 40, {}, rgbw, 4), rle),
         "",
         ColorType::Rgb8,
         4,
         2,
         {{0, 1, {255, 0, 0}},
          {3, 1, {255, 0, 0}},
          {0, 0, {0, 255, 0}},
          {1, 0, {0, 0, 255}},
          {2, 0, {255, 0, 0}},
          {3, 0, {0, 0, 0}}}},
        {"RLE8 cut short keeps what it has",
         bmp_file(info_header(4, 2, 8, 1, 40, {}, rgbw, 4), rle.substr(0, 3)),
         "",
         ColorType::Rgb8,
         4,
         2,
         {{0, 1, {255, 0, 0}}, {0, 0, {0, 0, 0}}}},
        {"RLE4",
         bmp_file(info_header(4, 1, 4, 2, 40, {}, rgbw, 4), bytes({4, 0x12, 0, 1})),
         "",
         ColorType::Rgb8,
         4,
         1,
         {{0, 0, {255, 0, 0}}, {1, 0, {0, 255, 0}}, {2, 0, {255, 0, 0}}}},
        {"core header",
         bmp_file(core, padded_rows({bytes({1, 2, 3})})),
         "",
         ColorType::Rgb8,
         1,
         1,
         {{0, 0, {3, 2, 1}}}},
        {"pixel offset inside the tables",
         bmp_file(info_header(1, 1, 24, 0), padded_rows({bytes({1, 2, 3})}), 20),
         "",
         ColorType::Rgb8,
         1,
         1,
         {{0, 0, {3, 2, 1}}}},
        {"truncated pixels", bmp_file(info_header(2, 2, 24, 0), kBgrBottom), "文件数据不完整"},
        {"pixel offset beyond the file",
         bmp_file(info_header(1, 1, 24, 0), padded_rows({bytes({1, 2, 3})}), 5000),
         "文件数据不完整"},
        {"lying size over the limit", bmp_file(info_header(20000, 10000, 24, 0), "xyz"),
         "图片过大"},
        {"height of INT_MIN", bmp_file(info_header(1, INT32_MIN, 24, 0), "xyz"), "图片过大"},
        {"zero width", bmp_file(info_header(0, 1, 24, 0), "xyz"), "图片尺寸无效"},
        {"odd bit depth", bmp_file(info_header(1, 1, 7, 0), "xyz"), "位深"},
        {"header size out of range", bmp_file(info_header(1, 1, 24, 0, 200), "xyz"), "文件头无效"},
        {"RLE with wrong depth", bmp_file(info_header(1, 1, 24, 1), "xyz"), "文件头无效"},
        {"embedded PNG", bmp_file(info_header(1, 1, 24, 5), "xyz"), "不受支持"},
        {"not a BMP", "PK\3\4 something", "不是 BMP 文件"},
        {"only the file header", bmp_file("", "").substr(0, 14), "文件数据不完整"},
        {"palette cut off", bmp_file(info_header(1, 1, 8, 0), "").substr(0, 14 + 40),
         "文件数据不完整"},
    };
    // The rejected headers with "xyz" behind them also fix the order of the checks. 20000 × 10000
    // pixels must fail as too large and not as incomplete data, so the size is judged before the
    // pixel bytes are counted. INT32_MIN has no positive counterpart in 32 bits, so the row count
    // has to be formed in a wider or unsigned type.
    run_cases(cases, codec::decode_bmp, bmp_header_of);
}

// The header reader answers without decoding, so it has to refuse a zero width, a bad header size,
// a foreign signature and a two-byte file by itself. Only the refusal is checked here, not its
// text.
TEST(BmpReader, HeaderRejectsWhatTheDecoderRejects) {
    for (const std::string& data :
         {bmp_file(info_header(0, 5, 24, 0), ""), std::string("BM"), std::string("PK\3\4"),
          bmp_file(info_header(1, 1, 24, 0, 200), "")})
        EXPECT_FALSE(bmp_header_of(data).has_value());
}

// A 2 × 2 icon bitmap: colour rows bottom-up, then the AND mask.
std::string ico_dib(std::uint16_t bpp, const std::string& colour_rows, const std::string& mask_rows,
                    const std::vector<std::uint32_t>& palette = {}) {
    // The height field says 4 for a picture 2 pixels high, because an icon's bitmap header counts
    // the colour rows and the mask rows together. An empty `mask_rows` therefore gives a bitmap
    // that promises a mask and ends before it.
    return info_header(2, 4, bpp, 0, 40, {}, palette, static_cast<std::uint32_t>(palette.size())) +
           colour_rows + mask_rows;
}

// Encodes a 3 × 1 picture of three equal pixels. That shape has fewer pixels than the 2 × 2
// bitmaps but is wider, which the choice of the largest entry depends on.
std::string tiny_png_rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{3, 1, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    const std::uint8_t px[12] = {r, g, b, a, r, g, b, a, r, g, b, a};
    // SPNG_FMT_PNG means that the samples are already in the layout the IHDR names, so the length
    // must be exactly 3 × 1 × 4 = 12 bytes. The finalize flag also writes the closing chunk;
    // without it the buffer would not be a complete PNG.
    spng_encode_image(ctx, px, sizeof px, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t len = 0;
    int err = 0;
    // The finished buffer passes to the caller, so it is copied into the string first and then
    // released with `free`, apart from the context.
    void* buf = spng_get_png_buffer(ctx, &len, &err);
    std::string out(static_cast<const char*>(buf), len);
    std::free(buf);
    spng_ctx_free(ctx);
    return out;
}

TEST(IcoReader, DecodesEntries) {
    const std::string mask_none = padded_rows({bytes({0}), bytes({0})});
    // 0x40 is 0100 0000: the first pixel's bit is clear and the second's is set, and a set bit in
    // the mask means transparent. The right column disappears wherever the mask is used.
    const std::string mask_right = padded_rows({bytes({0x40}), bytes({0x40})});
    const std::string bgra = bytes({1, 2, 3, 200, 4, 5, 6, 100});
    const std::string bgra_zero = bytes({1, 2, 3, 0, 4, 5, 6, 0});
    // Alpha in a 32-bit bitmap wins over the mask: pixel (1, 1) keeps 100 although its mask bit is
    // set. When the alpha bytes are all zero the mask decides, giving 255 on the left and 0 on the
    // right. The largest entry goes by area, since 2 × 2 = 4 beats 3 × 1 = 3, and the junk entry
    // must not spoil the file. Cutting at 22 bytes leaves the 6-byte header and one 16-byte entry
    // without its data; two entries would need 38 bytes, so 30 cuts the directory.
    std::vector<DecodeCase> cases = {
        {"32-bit with alpha",
         ico_file({{2, 2, 32, ico_dib(32, bgra + bgra, mask_right)}}),
         "",
         ColorType::Rgba8,
         2,
         2,
         {{0, 0, {3, 2, 1, 200}}, {1, 1, {6, 5, 4, 100}}}},
        {"32-bit without alpha uses the mask",
         ico_file({{2, 2, 32, ico_dib(32, bgra_zero + bgra_zero, mask_right)}}),
         "",
         ColorType::Rgba8,
         2,
         2,
         {{0, 0, {3, 2, 1, 255}}, {1, 0, {6, 5, 4, 0}}}},
        {"24-bit with mask",
         ico_file({{2, 2, 24, ico_dib(24, padded_rows({kBgrBottom, kBgrTop}), mask_right)}}),
         "",
         ColorType::Rgba8,
         2,
         2,
         {{0, 0, {0, 0, 255, 255}}, {1, 0, {255, 255, 255, 0}}, {0, 1, {255, 0, 0, 255}}}},
        {"8-bit palette, mask cut off is opaque",
         ico_file({{2, 2, 8,
                    ico_dib(8, padded_rows({bytes({1, 0}), bytes({0, 1})}), "", grey_palette(2))}}),
         "",
         ColorType::Rgba8,
         2,
         2,
         {{0, 0, {0, 0, 0, 255}}, {1, 0, {255, 255, 255, 255}}}},
        {"PNG entry",
         ico_file({{3, 1, 32, tiny_png_rgba(9, 8, 7, 6)}}),
         "",
         ColorType::Rgba8,
         3,
         1,
         {{2, 0, {9, 8, 7, 6}}}},
        {"largest entry wins",
         ico_file({{2, 2, 32, ico_dib(32, bgra + bgra, mask_none)},
                   {3, 1, 32, tiny_png_rgba(9, 8, 7, 6)},
                   {1, 1, 32, "junk"}}),
         "",
         ColorType::Rgba8,
         2,
         2,
         {}},
        {"entry beyond the file", ico_file({{2, 2, 32, "x"}}).substr(0, 22), "文件数据不完整"},
        {"directory cut off", ico_file({{2, 2, 32, "x"}, {2, 2, 32, "y"}}).substr(0, 30),
         "文件数据不完整"},
        {"no entries", bytes({0, 0, 1, 0, 0, 0}), "没有图像"},
        {"wrong type", bytes({0, 0, 9, 0, 1, 0}), "不是 ICO 文件"},
        {"lying bitmap size", ico_file({{2, 2, 32, info_header(30000, 60000, 32, 0)}}), "图片过大"},
        {"top-down bitmap", ico_file({{2, 2, 32, info_header(2, -4, 32, 0) + bgra}}), "文件头无效"},
    };
    run_cases(cases, codec::decode_ico, ico_header_of);
    // A PNG entry cut short fails with the PNG decoder's own text.
    auto broken = codec::decode_ico(
        as_bytes(ico_file({{3, 1, 32, tiny_png_rgba(1, 2, 3, 4).substr(0, 40)}})));
    // The signature and IHDR take 8 + 25 = 33 bytes, so 40 bytes end inside the next chunk's head,
    // before any pixel data.
    EXPECT_FALSE(broken.has_value());
}

struct ScanCase {
    std::string name;
    std::string data;
    std::optional<std::uint16_t> want;
};

TEST(OrientationScan, FindsOnlyAcceptedHeaders) {
    // The explicit length keeps the two NUL bytes, at which a string built from the bare literal
    // would end.
    const std::string exif = std::string("Exif\0\0", 6);
    // A directory claiming 50 entries whose second is the orientation; `keep` entries are there.
    auto claiming = [](int keep) {
        std::string t("II*\0", 4);
        put32(t, 8);
        put16(t, 50);
        // An entry is 12 bytes: tag, type 3 for a 16-bit value, count 1, then the value 6 and two
        // bytes of filler. The first is another tag, so keep = 1 holds no orientation and keep = 2
        // does, while the directory still claims 50.
        for (int i = 0; i < keep; ++i) {
            put16(t, i == 0 ? 0x010F : 274), put16(t, 3), put32(t, 1), put16(t, 6), put16(t, 0);
        }
        return t;
    };
    // A header counts at offset 0 or right after the Exif marker: 24 + 6 puts it at 30.
    // Orientations run from 1 to 8, so 0 and 9 give no value. A header without an orientation
    // stops the scan even when a good one follows. In the eight-byte case the directory offset 8
    // is the very end of the data, leaving no room for an entry count.
    std::vector<ScanCase> cases = {
        {"TIFF header at offset 0", orientation_block(3), 3},
        {"big-endian at 0", orientation_block(8, true), 8},
        {"after Exif at 30", std::string(24, 'x') + exif + orientation_block(6, true), 6},
        {"without Exif at 3", std::string(3, 'x') + orientation_block(6, true), std::nullopt},
        {"wrong marker before the header", std::string(24, 'x') + "Exig\0\0" + orientation_block(6),
         std::nullopt},
        {"header at 2 after a short prefix", "ab" + orientation_block(5), std::nullopt},
        {"value 0", orientation_block(0), std::nullopt},
        {"value 9", orientation_block(9), std::nullopt},
        {"the first header ends the search",
         tiff_block({short_tag(0x010F, {1})}) + exif + orientation_block(6), std::nullopt},
        {"entries that fit are read", claiming(2), 6},
        {"entries beyond the data are not", claiming(1), std::nullopt},
        {"directory offset beyond the data", bytes({'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0, 0, 0}),
         std::nullopt},
        {"eight bytes", bytes({'I', 'I', 42, 0, 8, 0, 0, 0}), std::nullopt},
        {"empty", "", std::nullopt},
        {"no header", std::string(1000, '\0'), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scan_tiff_orientation(as_bytes(c.data)), c.want) << c.name;
}

// A 3 × 2 picture whose pixel k (1..6, row by row) has every byte 16 * k + byte index.
DecodedImage numbered(ColorType t) {
    // The widest type has 16 bytes per pixel, so the byte index stays below 16 and the pixel
    // number can be read back by dividing by 16. The largest value is 16 * 6 + 15 = 111, which
    // fits a byte.
    auto img = *ImageBuffer::create(t, 3, 2);
    const unsigned px = bytes_per_pixel(t);
    for (unsigned k = 0; k < 6; ++k)
        for (unsigned b = 0; b < px; ++b)
            img->data()[k * px + b] = static_cast<std::uint8_t>(16 * (k + 1) + b);
    return img;
}

std::vector<int> numbers_of(const DecodedImage& img) {
    std::vector<int> out;
    const unsigned px = bytes_per_pixel(img->type());
    for (std::size_t i = 0; i < img->size_bytes(); i += px) {
        // The first byte gives the number and the others must continue from it: 32, 33, 34 is
        // pixel 2, while 32, 49, 34 mixes two pixels and gives -1. Once `k` is -1 the expected
        // values are negative, so it stays -1.
        int k = img->data()[i] / 16;
        for (unsigned b = 0; b < px; ++b)
            if (img->data()[i + b] != 16 * k + static_cast<int>(b)) k = -1;  // torn pixel
        out.push_back(k);
    }
    return out;
}

TEST(ApplyOrientation, EveryOrientationAndColourType) {
    struct Case {
        // `grid` lists the source pixel numbers in destination order, row by row. Orientation 6
        // turns 1 2 3 / 4 5 6 into 4 1 / 5 2 / 6 3, a quarter turn clockwise with the sides
        // swapped. The values 0 and 9 are outside the range and must act like 1.
        int orientation;
        std::uint32_t w, h;
        std::vector<int> grid;
    } cases[] = {
        {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}}, {3, 3, 2, {6, 5, 4, 3, 2, 1}},
        {4, 3, 2, {4, 5, 6, 1, 2, 3}}, {5, 2, 3, {1, 4, 2, 5, 3, 6}}, {6, 2, 3, {4, 1, 5, 2, 6, 3}},
        {7, 2, 3, {6, 3, 5, 2, 4, 1}}, {8, 2, 3, {3, 6, 2, 5, 1, 4}}, {0, 3, 2, {1, 2, 3, 4, 5, 6}},
        {9, 3, 2, {1, 2, 3, 4, 5, 6}},
    };
    const ColorType types[] = {ColorType::L8,     ColorType::La8,    ColorType::Rgb8,
                               ColorType::Rgba8,  ColorType::L16,    ColorType::La16,
                               ColorType::Rgb16,  ColorType::Rgba16, ColorType::Rgb32F,
                               ColorType::Rgba32F};
    for (ColorType t : types) {
        const DecodedImage src = numbered(t);
        for (const auto& c : cases) {
            auto r = apply_orientation(src, c.orientation);
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ((*r)->type(), t);
            EXPECT_EQ((*r)->width(), c.w) << c.orientation;
            EXPECT_EQ((*r)->height(), c.h) << c.orientation;
            EXPECT_EQ(numbers_of(*r), c.grid)
                << "orientation " << c.orientation << " type " << static_cast<int>(t);
        }
        // The ten cases share this one source, so a step that worked in place would also falsify
        // the cases after it.
        EXPECT_EQ(numbers_of(src), (std::vector<int>{1, 2, 3, 4, 5, 6}))
            << "the input stays as it was";
    }
}

TEST(ApplyOrientation, LargePictureInBandsMatchesTheFormula) {
    const std::uint32_t w = 2100, h = 1000;  // enough pixels for several bands
    auto img = *ImageBuffer::create(ColorType::La8, w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Both bytes wrap at 256, and the first alone repeats every 256 columns. The second
            // changes at another pace, so a pixel taken from the wrong place seldom matches in
            // both.
            img->row(y)[x * 2] = static_cast<std::uint8_t>(x * 7 + y);
            img->row(y)[x * 2 + 1] = static_cast<std::uint8_t>(y * 3 + x / 5);
        }
    const DecodedImage src = img;
    for (int o : {6, 8, 7}) {
        auto r = apply_orientation(src, o);
        ASSERT_TRUE(r.has_value());
        const auto& out = **r;
        ASSERT_EQ(out.width(), h);
        ASSERT_EQ(out.height(), w);
        std::size_t wrong = 0;
        for (std::uint32_t y = 0; y < w; ++y)
            for (std::uint32_t x = 0; x < h; ++x) {
                // Where destination (x, y) comes from, from the rotation rules.
                std::uint32_t sx, sy;
                // Destination (0, 0) shows the turn: orientation 6 takes it from the bottom left
                // (0, 999), 8 from the top right (2099, 0) and 7 from the bottom right (2099,
                // 999).
                if (o == 6)
                    sx = y, sy = h - 1 - x;
                else if (o == 8)
                    sx = w - 1 - y, sy = x;
                else
                    sx = w - 1 - y, sy = h - 1 - x;
                // Mismatches are counted and checked once per orientation; an EXPECT per pixel
                // could print 2.1 million failures.
                wrong += std::memcmp(out.row(y) + x * 2, src->row(sy) + sx * 2, 2) != 0;
            }
        EXPECT_EQ(wrong, 0u) << "orientation " << o;
    }
}

}  // namespace
}  // namespace vistelo

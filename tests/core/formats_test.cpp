/*
 * Checks the table of image formats that the folder listing, the loader and the display conversion
 * rely on. One test ties the listed extensions to their table entries, another recognises formats
 * from their first bytes, and a third follows a real picture through encoding, decoding and
 * listing under an extension the table lacks. The last fixes which paths need a conversion and
 * which only a view copy. Changing an entry in the table can therefore affect several of these
 * tests at once.
 */
#include "core/src/image_loader/formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "core/src/encode_image.h"
#include "core/src/file_scanner.h"
#include "core/src/format_converter/display.h"
#include "core/src/image_loader.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

using testing::TempHome;
using testing::write_file;

// Changes ASCII letters only and leaves other characters alone, so 3fr becomes 3FR whatever the
// locale.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out;
}

// The folder listing and the loader read one list: the 16 common extensions and the 27 RAW ones.
TEST(FormatsTable, ListedExtensionsAreExactlyTheListingsAndEachResolves) {
    const std::set<std::string_view> want = {
        "jpg",  "jpeg", "png",  "bmp", "gif", "webp", "tiff", "tif", "ico", "svg", "svgz",
        "heic", "heif", "avif", "jxl", "psd", "arw",  "srf",  "sr2", "cr2", "cr3", "crw",
        "nef",  "nrw",  "dng",  "raf", "rw2", "rwl",  "orf",  "ori", "pef", "srw", "3fr",
        "fff",  "iiq",  "x3f",  "mrw", "erf", "kdc",  "dcr",  "mos", "mef", "raw"};
    const auto listed = listed_extensions();
    EXPECT_EQ(std::set<std::string_view>(listed.begin(), listed.end()), want);
    // The set above drops duplicates, so only the size of the original list reveals an extension
    // that appears twice.
    EXPECT_EQ(listed.size(), want.size()) << "an extension is named by two formats";
    for (std::string_view ext : listed) {
        const FormatEntry* f = format_for_extension(ext);
        ASSERT_NE(f, nullptr) << ext;
        // Looks the extension up in the entry just returned, so a lookup that led to the wrong
        // format would fail here.
        EXPECT_NE(std::find(f->extensions.begin(), f->extensions.end(), ext), f->extensions.end())
            << ext;
        EXPECT_TRUE(is_supported_image("/a/b." + upper(ext))) << ext;
        // For a format without a codec both sides must be empty, so such an extension is still
        // listed but gives no image format.
        EXPECT_EQ(image_format_from_ext(ext), f->codec) << ext;
    }
    for (const auto& f : image_formats()) {
        // What the image reader decodes it can also read the header of, and the other way round.
        EXPECT_EQ(f.codec.has_value(), f.read_header != nullptr) << f.name;
        EXPECT_EQ(f.codec.has_value(), f.decode != nullptr) << f.name;
        if (f.codec) {
            // Compares addresses: looking up by codec must lead back to this very entry, so two
            // entries cannot share a codec.
            EXPECT_EQ(&format_entry(*f.codec), &f) << f.name;
        }
        // The component extensions must be a subset of the entry's extensions.
        for (auto ext : f.component_extensions)
            EXPECT_NE(std::find(f.extensions.begin(), f.extensions.end(), ext), f.extensions.end())
                << ext;
    }
    EXPECT_EQ(format_for_extension("jfif"), nullptr);
    EXPECT_EQ(format_for_extension("jpe"), nullptr);
    EXPECT_EQ(format_for_extension(""), nullptr);
}

TEST(FormatsTable, SignatureSniffing) {
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes inside these signatures, where a plain C string would end
    // at the first one. The AVIF literal is split because the f of ftyp would otherwise be read as
    // another digit of \x1C.
    struct Case {
        const char* name;
        std::string head;
        std::optional<FormatId> any;     // every format of the table
        std::optional<FormatId> reader;  // only those the image reader decodes
    } cases[] = {
        {"JPEG", "\xFF\xD8\xFF\xE0"s, FormatId::Jpeg, FormatId::Jpeg},
        {"PNG", "\x89PNG\r\n\x1A\n"s, FormatId::Png, FormatId::Png},
        {"PNG cut short", "\x89PNG\r\n"s, std::nullopt, std::nullopt},
        {"GIF87a", "GIF87a"s, FormatId::Gif, FormatId::Gif},
        {"GIF89a", "GIF89a"s, FormatId::Gif, FormatId::Gif},
        {"WebP", "RIFF\x10\0\0\0WEBPVP8L"s, FormatId::Webp, FormatId::Webp},
        {"RIFF that is not WebP", "RIFF\x10\0\0\0WAVEfmt "s, std::nullopt, std::nullopt},
        {"TIFF little-endian", "II\x2A\0\x08\0\0\0"s, FormatId::Tiff, FormatId::Tiff},
        {"TIFF big-endian", "MM\0\x2A\0\0\0\x08"s, FormatId::Tiff, FormatId::Tiff},
        {"BMP", "BM\x36\0\0\0"s, FormatId::Bmp, FormatId::Bmp},
        {"ICO", "\0\0\1\0\1\0"s, FormatId::Ico, FormatId::Ico},
        {"AVIF, not the reader's",
         "\0\0\0\x1C"
         "ftypavif"s,
         FormatId::Avif, std::nullopt},
        {"JPEG XL code stream", "\xFF\x0A\xFA"s, FormatId::Jxl, FormatId::Jxl},
        {"JPEG XL container", "\0\0\0\x0CJXL \x0D\x0A\x87\x0A"s, FormatId::Jxl, FormatId::Jxl},
        {"text", "hello world"s, std::nullopt, std::nullopt},
        {"empty", ""s, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::span<const std::uint8_t> head(
            reinterpret_cast<const std::uint8_t*>(c.head.data()), c.head.size());
        // The flag limits the search to formats the image reader decodes. AVIF shows the
        // difference: it is found with false and gives null with true.
        const FormatEntry* any = format_for_content(head, false);
        const FormatEntry* reader = format_for_content(head, true);
        // Turns a null pointer into an empty optional, so that "no format" can be compared like
        // any other result.
        EXPECT_EQ(any ? std::optional(any->id) : std::nullopt, c.any) << c.name;
        EXPECT_EQ(reader ? std::optional(reader->id) : std::nullopt, c.reader) << c.name;
        // sniff_image_format takes the same bytes and must agree with the search limited to the
        // reader.
        EXPECT_EQ(sniff_image_format(head.data(), head.size()),
                  reader ? reader->codec : std::nullopt)
            << c.name;
    }
}

// A .jfif file is JPEG by content: opened directly it decodes by its signature, yet the folder
// listing leaves it out, as it does every extension the table does not name.
TEST(FormatsTable, JfifIsOpenedByItsSignatureButNotListed) {
    TempHome home;
    auto pixels = ImageBuffer::create(ColorType::Rgb8, 6, 4);
    ASSERT_TRUE(pixels.has_value());
    // Fills the four rows using row_bytes(), the real length of a row, which need not equal width
    // times three.
    std::memset((*pixels)->data(), 90, (*pixels)->row_bytes() * 4);
    const DecodedImage picture(*pixels);
    const auto jpg = home.root() / "shot.jpg";
    ASSERT_TRUE(encode_image(picture, jpg.string(), 90).has_value());
    const auto jfif = home.root() / "shot.jfif";
    // The copy has the same bytes under another name, so a successful decode can only come from
    // the content.
    std::filesystem::copy_file(jpg, jfif);
    // Here neither the extension nor the content names a format, so decoding must fail with a
    // message that quotes the extension.
    write_file(home.root() / "notes.jfif", "not a picture");

    auto decoded = decode_for_display(jfif.string());
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ((*decoded)->width(), 6u);
    EXPECT_EQ((*decoded)->height(), 4u);
    auto header = decoder_dimensions(*open_image_with_format(jfif.string()));
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(*header, std::make_pair(6u, 4u));
    auto junk = decode_for_display((home.root() / "notes.jfif").string());
    ASSERT_FALSE(junk.has_value());
    EXPECT_EQ(junk.error(), "打开图片失败: 无法识别的图片格式: .jfif");

    EXPECT_FALSE(is_supported_image(jfif.string()));
    EXPECT_FALSE(needs_conversion(jfif.string()));
    EXPECT_FALSE(needs_view_conversion(jfif.string()));
    // The folder holds three files, and the two .jfif ones must be missing from the listing.
    const auto listing = list_images(home.root().string());
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].name, "shot.jpg");
}

// In this table the two flags are never both set: TIFF and JPEG XL need only the view copy, while
// SVG, HEIC, AVIF, PSD and RAW files need a conversion. Upper-case extensions get the same answer,
// and so do unknown ones such as .txt, with neither flag.
TEST(FormatsTable, ViewCopyOfEachFormat) {
    struct Case {
        const char* path;
        bool converted, view_png;
    } cases[] = {
        {"a.jpg", 0, 0},  {"a.PNG", 0, 0},  {"a.gif", 0, 0},  {"a.webp", 0, 0}, {"a.bmp", 0, 0},
        {"a.ico", 0, 0},  {"a.tif", 0, 1},  {"a.TIFF", 0, 1}, {"a.jxl", 0, 1},  {"a.svg", 1, 0},
        {"a.svgz", 1, 0}, {"a.heic", 1, 0}, {"a.avif", 1, 0}, {"a.psd", 1, 0},  {"a.cr3", 1, 0},
        {"a.NEF", 1, 0},  {"a.jfif", 0, 0}, {"a.txt", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(needs_conversion(c.path), c.converted) << c.path;
        EXPECT_EQ(needs_view_conversion(c.path), c.view_png) << c.path;
    }
}

}  // namespace
}  // namespace vistelo

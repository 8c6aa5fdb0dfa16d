/*
 * Drives the EXIF edit and GPS commands through the dispatcher on small JPEG files assembled
 * segment by segment. The helpers build the marker segments and place them right after the start
 * of a real picture; the fixture then sends the commands and the tests inspect the file left on
 * disk. Results are read back with the exiv2 command-line tool as well as from the raw bytes, so
 * the writer is not judged by its own reader. Refused edits are checked for leaving the file's
 * bytes unchanged.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "src/commands/commands.h"
#include "tests/core/image_codec_fixtures.h"
#include "tests/core/image_fixtures.h"
#include "tests/support/command_call.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// The edit test looks for this packet byte for byte afterwards, so rewriting it in an equivalent
// form would also fail.
const std::string kXmpPacket =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
    "rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:CreatorTool='PacketKeeper'/>"
    "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";

std::string segment(std::uint8_t marker, const std::string& payload) {
    std::string seg = "\xFF";
    seg += static_cast<char>(marker);
    const std::size_t len = payload.size() + 2;
    seg += static_cast<char>(len >> 8), seg += static_cast<char>(len & 0xFF);
    return seg + payload;
}

// The explicit length 6 keeps both zero bytes; a plain literal would end at the first.
std::string exif_payload(const std::string& tiff) { return std::string("Exif\0\0", 6) + tiff; }

// Each position is three fractions, degrees, minutes and seconds, given as numerator and
// denominator in turn: 49476, 1000 means 49.476 seconds.
std::string gps_tiff(std::vector<std::uint32_t> lat, const char* lat_ref,
                     std::vector<std::uint32_t> lon, const char* lon_ref) {
    Tag la{2, 5, lat, {}}, lo{4, 5, lon, {}};
    return tiff_block({ascii_tag(271, "Maker")}, {},
                      {ascii_tag(1, lat_ref), la, ascii_tag(3, lon_ref), lo});
}

// SOI, then the given segments, then the rest of a small real JPEG.
std::string jpeg_with(const std::vector<std::string>& segments) {
    const std::string jpeg = jpeg_bytes(8, 8, [](int, int) { return Rgb{9, 9, 9}; });
    std::string out = jpeg.substr(0, 2);
    for (const auto& s : segments) out += s;
    return out + jpeg.substr(2);
}

// Error output is dropped, so if the tool is absent the result is empty. A check that a text is
// missing then passes by itself and needs a check beside it that finds something.
std::string exiv2_print(const fs::path& path) {
    std::string out;
    std::FILE* f = ::popen(("exiv2 -pa '" + path.string() + "' 2>/dev/null").c_str(), "r");
    if (!f) return out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
    return out;
}

// Members are built in the order they are declared: home before dir, which lies inside it, and ctx
// before the dispatcher that takes it.
class ExifEdit : public ::testing::Test {
  protected:
    ExifEdit() : d(ctx) {
        register_all_commands(d);
        fs::create_directories(dir);
    }
    testing::Reply set(const fs::path& path, const std::string& tag, const std::string& value) {
        return testing::call_command(d, "modify_exif_cmd",
                                     {{"path", path.string()}, {"tag", tag}, {"value", value}});
    }
    // The command has to succeed even when there is no position; that case comes back as JSON
    // null.
    json gps(const fs::path& path) {
        auto r = testing::call_command(d, "get_gps_cmd", {{"path", path.string()}});
        EXPECT_TRUE(r.ok) << r.text;
        return json::parse(r.text);
    }
    // Counts everything directly in the folder, so a temporary file left by an edit shows up.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
    }
    TempHome home;
    Context ctx;
    Dispatcher d;
    fs::path dir = home.root() / "pics";
};

TEST_F(ExifEdit, EditKeepsXmpBeforeExifAndGps) {
    const fs::path file = dir / "a.JPG";
    // XMP and EXIF share the marker E1, so the edit must tell them apart by the start of the
    // payload. With XMP first, taking the first E1 segment for EXIF would destroy the packet.
    write_file(file,
               jpeg_with({segment(0xE1, "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') +
                                            kXmpPacket),
                          segment(0xE1, exif_payload(gps_tiff({31, 1, 13, 1, 49476, 1000}, "N",
                                                              {121, 1, 28, 1, 2532, 100}, "E"))),
                          segment(0xEC, "Ducky-stand-in")}));
    // The tag is matched without regard to case, and the reply gives it in its standard spelling.
    auto r = set(file, "ARTIST", "张三");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(json::parse(r.text), "已保存 Artist = \"张三\"");
    auto when = set(file, "datetimeoriginal", "2024:01:02 03:04:05");
    ASSERT_TRUE(when.ok) << when.text;
    auto again = set(file, "artist", "李四");
    ASSERT_TRUE(again.ok) << again.text;

    const std::string shown = exiv2_print(file);
    EXPECT_NE(shown.find("Exif.Image.Artist"), std::string::npos) << shown;
    EXPECT_NE(shown.find("李四"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("张三"), std::string::npos) << shown;
    EXPECT_NE(shown.find("2024:01:02 03:04:05"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Exif.Image.Make"), std::string::npos) << shown;
    // The trailing space keeps GPSLatitudeRef from satisfying this search.
    EXPECT_NE(shown.find("Exif.GPSInfo.GPSLatitude "), std::string::npos) << shown;
    EXPECT_NE(shown.find("PacketKeeper"), std::string::npos) << shown;
    const std::string bytes = read_file(file);
    EXPECT_NE(bytes.find(kXmpPacket), std::string::npos);
    EXPECT_NE(bytes.find("Ducky-stand-in"), std::string::npos);
    // 31 + 13/60 + 49.476/3600 is 31.23041, and 121 + 28/60 + 25.32/3600 is 121.47370, each shown
    // with four decimals.
    EXPECT_EQ(gps(file), "31.2304°N 121.4737°E");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(ExifEdit, EmptiedFieldIsRemovedAndANewBlockIsLittleEndian) {
    const fs::path file = dir / "plain.jpeg";
    write_file(file, jpeg_with({}));
    ASSERT_TRUE(set(file, "copyright", "(c) me").ok);
    const std::string bytes = read_file(file);
    const auto at = bytes.find(std::string("Exif\0\0", 6));
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(bytes.substr(at + 6, 2), "II");
    EXPECT_NE(exiv2_print(file).find("Exif.Image.Copyright"), std::string::npos);
    ASSERT_TRUE(set(file, "copyright", "").ok);
    EXPECT_EQ(exiv2_print(file).find("Exif.Image.Copyright"), std::string::npos);
}

TEST_F(ExifEdit, RefusalsLeaveTheFileAsItWas) {
    const fs::path file = dir / "a.jpg";
    write_file(file, jpeg_with({segment(0xE1, exif_payload(tiff_block({ascii_tag(271, "M")})))}));
    const std::string before = read_file(file);
    // 70000 bytes cannot fit in one JPEG segment, whose 16-bit length ends at 65535.
    auto big = set(file, "imagedescription", std::string(70000, 'x'));
    EXPECT_FALSE(big.ok);
    // Finding the text at position 0 makes this a prefix test; the rest of the message is left
    // open.
    EXPECT_EQ(big.text.rfind("写入 EXIF 失败: EXIF 数据", 0), 0u) << big.text.substr(0, 80);
    EXPECT_EQ(set(file, "make", "x").text, "不支持的 EXIF 字段: make");
    write_file(dir / "b.png", "png");
    EXPECT_EQ(set(dir / "b.png", "artist", "x").text, "仅 JPEG 格式支持 EXIF 编辑");
    write_file(dir / "c.jpg", "not a jpeg");
    EXPECT_EQ(set(dir / "c.jpg", "artist", "x").text.rfind("写入 EXIF 失败: ", 0), 0u);
    EXPECT_TRUE(read_file(file) == before);
    EXPECT_EQ(read_file(dir / "c.jpg"), "not a jpeg");
    // Just the three files written above, so the refused edits left nothing behind.
    EXPECT_EQ(entries(), 3u);
}

TEST_F(ExifEdit, PositionTextHasFourDecimalsAndHemispheres) {
    write_file(dir / "s.jpg",
               jpeg_with({segment(0xE1, exif_payload(gps_tiff({33, 1, 52, 1, 768, 100}, "S",
                                                              {151, 1, 12, 1, 3348, 100}, "E")))}));
    // 33 + 52/60 + 7.68/3600 is 33.8688. South is shown by the letter, not by a minus sign.
    EXPECT_EQ(gps(dir / "s.jpg"), "33.8688°S 151.2093°E");
    write_file(dir / "n.jpg", jpeg_with({}));
    EXPECT_TRUE(gps(dir / "n.jpg").is_null());
    EXPECT_TRUE(gps(dir / "missing.jpg").is_null());
}

}  // namespace
}  // namespace vistelo

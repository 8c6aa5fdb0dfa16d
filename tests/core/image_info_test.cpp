/*
 * Checks what the core reports about an image file: its label, real format, size, colour type,
 * time and EXIF summary, plus the stored size and the RGB histogram. The text helpers are tested
 * on plain values first, and the file tests then reuse some of them to compute expectations. Those
 * tests build their files in a temporary home with a fixed modification time and time zone, and
 * replace FFmpeg by a shell script and the external decoders by lambdas. Call counters and changed
 * scripts show which source supplied a size: header, EXIF, probe, memo, dims record or full
 * decode.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <numeric>

#include "core/src/exif_orientation.h"
#include "core/src/format_converter/cache_records.h"
#include "core/src/histogram.h"
#include "core/src/image_info.h"
#include "core/src/image_loader.h"
#include "core/src/image_loader/components.h"
#include "tests/core/image_codec_fixtures.h"
#include "tests/core/image_fixtures.h"
#include "tests/core/image_info_fixtures.h"
#include "tests/support/fake_program.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using testing::TempHome;
using testing::write_file;
using testing::write_script;

// Local time is pinned: China Standard Time, no daylight saving, no zone files needed.
class PinnedZone {
  public:
    // POSIX counts zone offsets westwards, so "CST-8" means eight hours ahead of UTC. The old
    // value is copied into a string first, because setenv may invalidate the pointer getenv
    // returned.
    PinnedZone() {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        setenv("TZ", "CST-8", 1);
        tzset();
    }
    // Puts the environment back as it was. TZ belongs to the whole process, so without this later
    // tests would run in the pinned zone; tzset makes the C library take up the change.
    ~PinnedZone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    // Empty when TZ was not set at all, which differs from being set to an empty string: the first
    // is restored with unsetenv.
    std::optional<std::string> saved_;
};

// Sets access and modification time alike; negative seconds give a date before 1970. A failed
// ASSERT leaves only this helper, so the calling test goes on, though it is marked as failed.
void set_mtime(const fs::path& p, std::int64_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Pixel source for jpeg_bytes. One flat colour is enough, since the tests using it look at sizes
// and metadata and not at pixels.
Rgb grey(int, int) { return {90, 90, 90}; }

// Two results are easy to confuse: no extension gives "UNKNOWN", but a name ending in a dot gives
// an empty label. The "straße" row grows by a letter in upper case, which a conversion character
// by character could not produce.
TEST(ImageInfoText, FormatLabels) {
    struct Case {
        std::string path, label;
    } cases[] = {
        {"/p/photo.jpg", "JPG"},
        {"/p/a.b.Png", "PNG"},  // the text after the last dot
        {"/p/noext", "UNKNOWN"},
        {"/p/.jpg", "UNKNOWN"},        // a leading dot only: no extension
        {"/p/x.", ""},                 // ends in a dot
        {"/p.d/noext", "UNKNOWN"},     // a dot in the folder does not count
        {"/p/a.straße", "STRASSE"},    // full Unicode upper-casing
        {"/p/a.\xFF\xFE", "UNKNOWN"},  // not UTF-8
        {"/", "UNKNOWN"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_label(c.path), c.label) << c.path;
}

TEST(ImageInfoText, SizesTimesAndColourTypes) {
    // The ratio is both sides divided by their greatest common divisor: 1000 for 4000 × 3000,
    // which leaves 4:3. With a height of 0 the divisor is the width, so 7 × 0 gives 1:0 and no
    // division by zero. Megapixels are rounded to one decimal: 0.999 becomes 1.0.
    struct SizeCase {
        std::uint32_t w, h;
        const char *mp, *ratio;
    } sizes[] = {
        {4000, 3000, "12.0 MP", "4:3"},    {1920, 1080, "2.1 MP", "16:9"},
        {1000, 999, "1.0 MP", "1000:999"}, {3000, 4000, "12.0 MP", "3:4"},
        {7, 0, "0.0 MP", "1:0"},           {6000, 4000, "24.0 MP", "3:2"},
    };
    for (const auto& c : sizes) {
        EXPECT_EQ(megapixels_text(c.w, c.h), c.mp) << c.w << "x" << c.h;
        EXPECT_EQ(aspect_ratio_text(c.w, c.h), c.ratio) << c.w << "x" << c.h;
    }

    // Needed from here on, as the expected times are local: second 0 is 08:00 in this zone.
    PinnedZone zone;
    EXPECT_EQ(local_time_text(0), "1970-01-01 08:00:00");
    // 22:13:20 UTC on the 14th is already the 15th here. The nanoseconds are dropped, not rounded
    // up to second 21.
    EXPECT_EQ(local_time_text(1'700'000'000, 999'999'999), "2023-11-15 06:13:20");
    EXPECT_EQ(local_time_text(-1), "");
    // Half a second before 1970 still counts as before it, so the nanoseconds do not lift the time
    // to zero.
    EXPECT_EQ(local_time_text(-1, 500'000'000), "");

    // The bits are those of one channel, not of a pixel: Rgba16 gives 16, not 64. Floating-point
    // types are labelled by their width alone.
    struct TypeCase {
        ColorType t;
        const char* text;
        std::uint8_t bits;
    } types[] = {
        {ColorType::L8, "灰度 8-bit", 8},      {ColorType::La16, "灰度+Alpha 16-bit", 16},
        {ColorType::Rgb8, "RGB 8-bit", 8},     {ColorType::Rgba16, "RGBA 16-bit", 16},
        {ColorType::Rgb32F, "RGB 32-bit", 32}, {ColorType::Rgba32F, "RGBA 32-bit", 32},
    };
    for (const auto& c : types) {
        EXPECT_EQ(color_type_text(c.t), c.text);
        EXPECT_EQ(bits_per_channel(c.t), c.bits);
    }
}

TEST(ImageInfoText, ContentFormatsBySignature) {
    // Turns "no known signature" into "-", so that the table needs just one string per row.
    auto name = [](const std::string& head) {
        auto n =
            content_format_name({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()});
        return n ? std::string(*n) : std::string("-");
    };
    // Heads with zero bytes inside are built with an explicit length, because a plain literal
    // would end at the first zero. The "ftyp" literals are split since the f would otherwise be
    // read as another digit of the hex escape before it. A container needs more than its outer
    // mark: RIFF counts only with WEBP, and ftyp with avif but not with heic. The two PCX rows
    // differ in their second byte alone.
    struct Case {
        std::string head, name;
    } cases[] = {
        {"\x89PNG\r\n\x1A\n", "PNG"},
        {"\xFF\xD8\xFF\xE0", "JPG"},
        {"GIF87a", "GIF"},
        {std::string("RIFF\x10\0\0\0WEBPVP8L", 16), "WEBP"},
        {std::string("RIFF\x10\0\0\0WAVE", 12), "-"},
        {std::string("MM\0*", 4), "TIFF"},
        {std::string("II*\0", 4), "TIFF"},
        {"DDS \x7C", "DDS"},
        {"BM\x36\x00", "BMP"},
        {std::string("\0\0\1\0\1\0", 6), "ICO"},
        {"#?RADIANCE\n", "HDR"},
        {"v/1\x01\x02", "EXR"},
        {"farbfeld", "FF"},
        {std::string("\0\0\0\x1C"
                     "ftypavif",
                     12),
         "AVIF"},
        {std::string("\0\0\0\x18"
                     "ftypheic",
                     12),
         "-"},
        {"qoif", "QOI"},
        {"P6\n3 2\n255\n", "PBM"},
        {"P1", "PBM"},
        {"P8", "-"},
        {std::string("\x0A\x05\x01\x08", 4), "PCX"},
        {std::string("\x0A\x01\x01\x08", 4), "-"},
        {"", "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(name(c.head), c.name) << c.name;
}

TEST(DimsMemoTest, EmptiedWholeWhenFull) {
    DimsMemo memo;
    // Entry i holds (i + 1, i + 2), so that "k7" must return (8, 9) and a mixed-up width and
    // height would show.
    for (std::uint32_t i = 0; i < DimsMemo::kCapacity; ++i)
        memo.insert("k" + std::to_string(i), i + 1, i + 2);
    EXPECT_EQ(memo.size(), 256u);
    EXPECT_EQ(memo.lookup("k7"), (std::pair<std::uint32_t, std::uint32_t>{8, 9}));
    // Only a prefix of the stored keys, so it must not match.
    EXPECT_FALSE(memo.lookup("k"));
    // The insert into a full memo drops all 256 entries and then stores its own, which is why the
    // size falls to 1 and "k7" is gone.
    memo.insert("new", 5, 6);  // the 257th
    EXPECT_EQ(memo.size(), 1u);
    EXPECT_FALSE(memo.lookup("k7"));
    EXPECT_EQ(memo.lookup("new"), (std::pair<std::uint32_t, std::uint32_t>{5, 6}));
}

// A TIFF-based camera RAW file: a small RGB preview in the first directory (as most cameras
// write it) and the full-resolution mosaic in a sub-directory.
std::string raw_with_preview(std::uint32_t w, std::uint32_t h, std::uint16_t bits,
                             std::uint16_t orientation, std::vector<Tag> raw_extra = {},
                             std::vector<Tag> exif = {}) {
    // The preview has real pixels, 160 × 120 × 3 = 57600 bytes, and its strip tags are added by
    // put_tiff_dir. The orientation is stored here, in the first directory, and not beside the
    // mosaic.
    TiffDir preview{
        {long_tag(254, {1}), long_tag(256, {160}), long_tag(257, {120}), short_tag(258, {8, 8, 8}),
         short_tag(259, {1}), short_tag(262, {2}), ascii_tag(271, "Vistelo"), ascii_tag(272, "R1"),
         short_tag(274, {orientation}), short_tag(277, {3}), long_tag(278, {120})},
        {},
        {},
        std::string(160 * 120 * 3, '\x40')};
    // This directory describes the mosaic but gets no strip, so a file claiming 6032 × 4032 stays
    // small. It serves tests that read metadata, not ones that decode.
    std::vector<Tag> raw_tags = {
        long_tag(254, {0}),  long_tag(256, {w}),      long_tag(257, {h}), short_tag(258, {bits}),
        short_tag(259, {1}), short_tag(262, {32803}), short_tag(277, {1})};
    raw_tags.insert(raw_tags.end(), raw_extra.begin(), raw_extra.end());
    // Tag and directory are pushed in pairs to keep child_tags and children aligned.
    preview.child_tags.push_back(330);
    preview.children.push_back(TiffDir{raw_tags, {}, {}, {}});
    // Added for each file, so the Exif directory has an entry even when the caller passes none.
    exif.push_back(ascii_tag(36867, "2024:05:01 13:45:00"));
    preview.child_tags.push_back(0x8769);
    preview.children.push_back(TiffDir{exif, {}, {}, {}});
    return tiff_file(preview);
}

// Fixtures in a private home; the FFmpeg a test fakes is the only component there is.
class ImageInfoFiles : public ::testing::Test {
  protected:
    // The provider captures `this`, so it is valid only while the test object lives; TearDown
    // takes it away again. The caches are reset once the new locations are in place.
    void SetUp() override {
        exe_dir = home.root() / "app";
        fs::create_directories(exe_dir);
        set_component_locations_provider([this] {
            return Locations{exe_dir, home.config(), home.data()};
        });
        reset_component_caches();
    }
    // Decoders and provider are global state. Left in place, they would reach into the next test,
    // and the provider would refer to a destroyed object.
    void TearDown() override {
        set_external_decoders({});
        set_component_locations_provider(nullptr);
        reset_component_caches();
    }
    // Writes the file first and stamps it afterwards, as writing would change the time again. The
    // fixed stamp is what makes the expected "2023-11-15 06:13:20" possible.
    std::string fixture(const std::string& name, const std::string& bytes) {
        auto p = home.root() / "pictures" / name;
        write_file(p, bytes);
        set_mtime(p, 1'700'000'000);
        return p.string();
    }
    // May be called again within a test: the new script takes the place of the old one, and the
    // cache reset makes the change count.
    void fake_ffmpeg(const std::string& body) {
        write_script(exe_dir / "plugin" / "ffmpeg" / "ffmpeg", body);
        reset_component_caches();
    }

    TempHome home;
    PinnedZone zone;
    testing::ScopedPath no_system_programs{"/nonexistent"};
    fs::path exe_dir;
    DimsMemo memo;
};

// tiff_block writes entries in the order given and does not sort them, so tags must be listed in
// ascending order. Rationals are pairs: {28, 10} is 2.8, and {121, 1, 30, 1, 0, 1} is 121 degrees,
// 30 minutes, 0 seconds. The byte 1 in GPS tag 5 puts the altitude below sea level.
std::string full_exif_block() {
    return tiff_block(
        {ascii_tag(271, "Vistelo"), ascii_tag(272, "Cam 1"), short_tag(274, {6})},
        {rational_tag(33434, {1, 125}), rational_tag(33437, {28, 10}), short_tag(34855, {200}),
         ascii_tag(36867, "2024:05:01 13:45:00"), rational_tag(37386, {50, 1}),
         ascii_tag(42036, "Zoom 50mm")},
        {ascii_tag(1, "N"), rational_tag(2, {31, 1, 14, 1, 0, 1}), ascii_tag(3, "W"),
         rational_tag(4, {121, 1, 30, 1, 0, 1}), byte_tag(5, {1}), rational_tag(6, {12, 1})});
}

// The camera has three states: a text, nullopt for an EXIF record that names no camera, and "-"
// for no record. Width and height are those after the orientation is applied.
struct Expected {
    std::uint32_t w, h;
    std::string format;
    std::optional<std::string> real_format;
    std::optional<std::string> color_type;
    std::optional<std::uint8_t> bit_depth;
    std::optional<std::string> camera;  // "-" for no EXIF at all
};

TEST_F(ImageInfoFiles, FixtureTable) {
    std::vector<std::uint8_t> rgba(64 * 32 * 4, 200);
    std::vector<std::uint8_t> grey16(30 * 20 * 2, 0x12);
    const std::string png = png_bytes({64, 32, 8, 6, rgba});
    const std::string make_only = tiff_block({ascii_tag(271, "Vistelo")});
    // Prints to stderr and exits with 1, as FFmpeg does when it is given an input but no output.
    // The size must be found despite the exit code, and the "0x1" of the stream id must not be
    // taken for it.
    fake_ffmpeg(
        "echo '  Stream #0:0[0x1]: Video: hevc (Main Still Picture), yuvj420p(pc), 4032x3024, 1 "
        "fps' >&2\n"
        "exit 1");

    // write_tiff takes a path and not a byte string, so this file bypasses fixture() and needs its
    // folder and time stamp set by hand.
    auto tif = (home.root() / "pictures" / "scan.tif").string();
    fs::create_directories(home.root() / "pictures");
    write_tiff(tif, {30, 20, 1, 16, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT, grey16});
    set_mtime(tif, 1'700'000'000);
    // The real format is expected only where content and extension disagree: PNG data in photo.jpg
    // gives "PNG", JPEG data in q.jpg gives nothing. full.jpg is stored as 400 × 300 and has
    // orientation 6, hence 300 × 400. The HEIC row takes its size from the faked probe and has no
    // colour type or depth. RAW rows report 16 bits whatever depth the mosaic has.
    struct Case {
        std::string path;
        Expected e;
    } cases[] = {
        {fixture("full.jpg", with_app1(jpeg_bytes(400, 300, grey), full_exif_block())),
         {300, 400, "JPG", std::nullopt, "RGB 8-bit", 8, "Vistelo Cam 1"}},
        {fixture("alpha.png", png), {64, 32, "PNG", std::nullopt, "RGBA 8-bit", 8, "-"}},
        {fixture("make-only.png",
                 png_bytes({8, 4, 8, 0, std::vector<std::uint8_t>(32, 7), {}, {}, make_only})),
         {8, 4, "PNG", std::nullopt, "灰度 8-bit", 8, "Vistelo"}},
        {fixture("photo.jpg", png), {64, 32, "JPG", "PNG", "RGBA 8-bit", 8, "-"}},
        {fixture("photo.JPEG", png), {64, 32, "JPEG", "PNG", "RGBA 8-bit", 8, "-"}},
        {fixture("real.png", jpeg_bytes(16, 8, grey)), {16, 8, "PNG", "JPG", "RGB 8-bit", 8, "-"}},
        {fixture("q.jpg", jpeg_bytes(16, 8, grey)),
         {16, 8, "JPG", std::nullopt, "RGB 8-bit", 8, "-"}},
        {fixture("a.webp",
                 webp_with_exif(webp_lossless(20, 10, std::vector<std::uint8_t>(800, 9), true),
                                make_only)),
         {20, 10, "WEBP", std::nullopt, "RGBA 8-bit", 8, "Vistelo"}},
        // The directory of a TIFF file is its EXIF: there is a record, without a camera.
        {tif, {30, 20, "TIF", std::nullopt, "灰度 16-bit", 16, std::nullopt}},
        {fixture("IMG.HEIC",
                 heif_with_exif(tiff_block({ascii_tag(271, "Phone"), ascii_tag(272, "X")}))),
         {4032, 3024, "HEIC", std::nullopt, std::nullopt, std::nullopt, "Phone X"}},
        // Full-resolution mosaic of 6032 × 4032 turned by orientation 8; the 160 × 120 preview of
        // the first directory is not the picture.
        {fixture("DSC_1.NEF", raw_with_preview(6032, 4032, 14, 8)),
         {4032, 6032, "NEF", std::nullopt, "RGB 16-bit", 16, "Vistelo R1"}},
        // A DNG's raw directory says which part of the mosaic is the picture.
        {fixture("b.dng", raw_with_preview(6016, 4016, 16, 1, {short_tag(0xC620, {6000, 4000})})),
         {6000, 4000, "DNG", std::nullopt, "RGB 16-bit", 16, "Vistelo R1"}},
        // PixelXDimension and PixelYDimension of the Exif directory come first.
        {fixture("c.arw", raw_with_preview(6048, 4024, 12, 8, {},
                                           {long_tag(0xA002, {6000}), long_tag(0xA003, {4000})})),
         {4000, 6000, "ARW", std::nullopt, "RGB 16-bit", 16, "Vistelo R1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto info = read_image_info(c.path, memo);
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->width, c.e.w);
        EXPECT_EQ(info->height, c.e.h);
        EXPECT_EQ(info->format, c.e.format);
        EXPECT_EQ(info->real_format, c.e.real_format);
        EXPECT_EQ(info->color_type, c.e.color_type);
        EXPECT_EQ(info->bit_depth, c.e.bit_depth);
        EXPECT_EQ(info->file_name, fs::path(c.path).filename().string());
        EXPECT_EQ(info->file_size, fs::file_size(c.path));
        // The expected texts come from the turned size, by the helpers that ImageInfoText checks
        // against literal strings.
        EXPECT_EQ(info->megapixels, megapixels_text(c.e.w, c.e.h));
        EXPECT_EQ(info->aspect_ratio, aspect_ratio_text(c.e.w, c.e.h));
        EXPECT_EQ(info->modified, "2023-11-15 06:13:20");
        // A nullopt camera is not equal to "-", so the TIFF row takes the else branch, where a
        // record has to exist.
        if (c.e.camera == "-") {
            EXPECT_FALSE(info->exif);
        } else {
            ASSERT_TRUE(info->exif);
            EXPECT_EQ(info->exif->camera, c.e.camera);
            // Unset even for full.jpg and the turned RAW files, whose EXIF does hold an
            // orientation: the size above has it applied already.
            EXPECT_FALSE(info->exif->orientation);
        }
    }
}

TEST_F(ImageInfoFiles, ExifSummaryAndFieldList) {
    auto path = fixture("full.jpg", with_app1(jpeg_bytes(40, 30, grey), full_exif_block()));
    auto info = read_image_info(path, memo);
    ASSERT_TRUE(info) << info.error();
    ASSERT_TRUE(info->exif);
    // Refers into `info`, so it may be used only until `info` is assigned again for the second
    // file.
    const ExifInfo& e = *info->exif;
    EXPECT_EQ(e.lens, "Zoom 50mm");
    EXPECT_EQ(e.aperture, "F2.8");
    EXPECT_EQ(e.shutter, "1/125 s");
    EXPECT_EQ(e.iso, "200");
    EXPECT_EQ(e.focal_length, "50.0 mm");
    EXPECT_EQ(e.taken_at, "2024:05:01 13:45:00");
    ASSERT_TRUE(e.gps);
    // 31 degrees and 14 minutes north. The longitude below is negative because its reference is
    // "W": 121 degrees 30 minutes becomes -121.5.
    EXPECT_NEAR(e.gps->latitude, 31.0 + 14.0 / 60, 1e-9);
    EXPECT_NEAR(e.gps->longitude, -121.5, 1e-9);
    EXPECT_EQ(e.gps->altitude, -12.0);
    // Looks for name and value as one pair, so a right value under a wrong name does not pass.
    auto has = [&](const std::string& name, const std::string& value) {
        return std::find(e.raw_exif.begin(), e.raw_exif.end(), std::make_pair(name, value)) !=
               e.raw_exif.end();
    };
    EXPECT_TRUE(has("Make", "Vistelo"));
    EXPECT_TRUE(has("Model", "Cam 1"));
    EXPECT_TRUE(has("LensModel", "Zoom 50mm"));
    // The list holds readable values: the file stores "W".
    EXPECT_TRUE(has("GPSLongitudeRef", "West"));
    ASSERT_FALSE(e.raw_exif.empty());
    EXPECT_EQ(e.raw_exif.front().first, "Make");  // the reader's order: first directory first

    // EXIF without a position.
    auto no_gps = fixture("nogps.jpg",
                          with_app1(jpeg_bytes(8, 8, grey), tiff_block({ascii_tag(272, "Solo")})));
    // With only a model and no make, the camera text is the model alone. `e` is out of date from
    // here on, so the checks go through `info`.
    info = read_image_info(no_gps, memo);
    ASSERT_TRUE(info && info->exif);
    EXPECT_FALSE(info->exif->gps);
    EXPECT_EQ(info->exif->camera, "Solo");
    EXPECT_FALSE(info->exif->lens);
}

TEST_F(ImageInfoFiles, SizeRoadsAfterTheHeader) {
    // The probe answers once; later requests for the unchanged file come from the memo.
    auto heic = fixture("a.heic", heif_with_exif(tiff_block({ascii_tag(271, "Phone")})));
    fake_ffmpeg(
        "echo '  Stream #0:0: Video: hevc, yuvj420p(pc), 640x480' >&2\n"
        "echo '    displaymatrix: rotation of -90.00 degrees' >&2\nexit 1");
    auto first = read_image_info(heic, memo);
    ASSERT_TRUE(first) << first.error();
    // The probe reports 640 × 480 and a quarter turn, so the sides are swapped.
    EXPECT_EQ(std::make_pair(first->width, first->height),
              (std::pair<std::uint32_t, std::uint32_t>{480, 640}));
    // From now on the probe gives nothing, so a correct second answer can only have been
    // remembered.
    fake_ffmpeg("exit 1");
    auto again = read_image_info(heic, memo);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(std::make_pair(again->width, again->height),
              (std::pair<std::uint32_t, std::uint32_t>{480, 640}));
    EXPECT_EQ(memo.size(), 1u);

    // Neither probe nor memo: a full decode, whose size is then kept in the dims record.
    static int decodes = 0;
    // The first slot is for RAW files and stays empty here; the second one serves the HEIF file.
    set_external_decoders({nullptr, [](const std::string&) -> Result<DecodedImage> {
                               ++decodes;
                               auto img = TRY(ImageBuffer::create(ColorType::Rgb8, 30, 20));
                               return DecodedImage(std::move(img));
                           }});
    // The content has no readable header and FFmpeg still fails, which leaves the decoder. In the
    // second round the record on disk answers, so the counter stays at 1.
    auto heif = fixture("b.heif", "not a heif");
    for (int i = 0; i < 2; ++i) {
        auto info = read_image_info(heif, memo);
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(std::make_pair(info->width, info->height),
                  (std::pair<std::uint32_t, std::uint32_t>{30, 20}));
        EXPECT_FALSE(info->exif);
    }
    EXPECT_EQ(decodes, 1);
    EXPECT_EQ(read_dims_cache(fs::path(heif)), (DimsRecord{30, 20}));

    // A RAW file whose EXIF tells nothing goes to the RAW decoder, not to FFmpeg, which reads
    // the file as a TIFF: at best the preview of its first directory.
    set_external_decoders({[](const std::string&) -> Result<DecodedImage> {
                               auto img = TRY(ImageBuffer::create(ColorType::Rgb8, 90, 60));
                               return DecodedImage(std::move(img));
                           },
                           nullptr});
    fake_ffmpeg("echo '  Stream #0:0: Video: tiff, rgb24, 160x120' >&2\nexit 1");
    // Tag 254 with value 1 marks the only directory as a reduced picture, so no full size can be
    // read from the tags.
    auto bare = fixture(
        "bare.nef",
        tiff_file(TiffDir{{long_tag(254, {1}), long_tag(256, {160}), long_tag(257, {120})}}));
    auto raw = read_image_info(bare, memo);
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_EQ(std::make_pair(raw->width, raw->height),
              (std::pair<std::uint32_t, std::uint32_t>{90, 60}));
    EXPECT_EQ(raw->color_type, "RGB 8-bit");
}

TEST_F(ImageInfoFiles, FailuresAndOddFiles) {
    auto empty = fixture("empty.jpg", "");
    auto r = read_image_info(empty, memo);
    ASSERT_FALSE(r);
    // The message names the file without its folder. An empty file exists and has a length, so it
    // fails at the size step; the missing one below fails earlier, with the system's error text.
    EXPECT_EQ(r.error(), "无法解析图片尺寸，文件可能已损坏: empty.jpg");

    r = read_image_info((home.root() / "missing.jpg").string(), memo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "无法读取文件信息: No such file or directory");

    // Before 1970: no time, but the record still comes.
    auto old = fixture("old.png", png_bytes({2, 2, 8, 0, std::vector<std::uint8_t>(4, 1)}));
    // One day before 1970, set after fixture() because that call stamps the file itself.
    set_mtime(old, -86400);
    r = read_image_info(old, memo);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->modified, "");

    // A name without extension is still read by its content.
    auto bare = fixture("noext", jpeg_bytes(10, 6, grey));
    r = read_image_info(bare, memo);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->format, "UNKNOWN");
    EXPECT_EQ(std::make_pair(r->width, r->height),
              (std::pair<std::uint32_t, std::uint32_t>{10, 6}));
}

// A JPEG XL container holding the codestream and an Exif box: cameras' files carry the
// orientation in both, and the decoder already turns the picture by the codestream's.
std::string jxl_container(const std::string& codestream, const std::string& tiff) {
    auto box = [](const char* type, const std::string& body) {
        std::string b;
        put32(b, static_cast<std::uint32_t>(8 + body.size()), true);
        return b + type + body;
    };
    return std::string("\0\0\0\x0CJXL \r\n\x87\n", 12) +
           box("ftyp", std::string("jxl \0\0\0\0jxl ", 12)) +
           box("Exif", std::string(4, '\0') + tiff) + box("jxlc", codestream);
}

TEST_F(ImageInfoFiles, JpegXlSizeIsTurnedOnce) {
    std::vector<std::uint8_t> px(40 * 30 * 3, 77);
    // Orientation 6 is in the codestream and in the Exif box. Turned once, 40 × 30 becomes 30 ×
    // 40; turned twice it would be 40 × 30 again and fail below.
    auto path = fixture("turned.jxl",
                        jxl_container(jxl_bytes(40, 30, 3, JXL_TYPE_UINT8, px.data(), px.size(), 6),
                                      orientation_block(6)));
    // Without this check the test would also pass if the Exif box were not found, and would then
    // prove nothing about a double turn.
    ASSERT_EQ(read_exif_orientation(path), 6) << "the Exif box is read";
    auto info = read_image_info(path, memo);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(std::make_pair(info->width, info->height),
              (std::pair<std::uint32_t, std::uint32_t>{30, 40}));
}

TEST_F(ImageInfoFiles, FileMetaIsTheStoredSize) {
    auto turned = fixture("turned.jpg", with_app1(jpeg_bytes(40, 30, grey), orientation_block(6)));
    auto nef = fixture("DSC_2.nef", raw_with_preview(6032, 4032, 14, 8));
    static int decodes = 0;
    set_external_decoders({nullptr, [](const std::string&) -> Result<DecodedImage> {
                               ++decodes;
                               auto img = TRY(ImageBuffer::create(ColorType::Rgb8, 12, 34));
                               return DecodedImage(std::move(img));
                           }});
    auto heic = fixture("c.heic", "x");
    // Unlike read_image_info, read_file_meta gives the size before any turn, so the NEF with
    // orientation 8 stays 6032 × 4032. An unreadable or missing picture is no error here, just 0 ×
    // 0.
    struct Case {
        std::string path;
        std::uint32_t w, h;
    } cases[] = {
        {turned, 40, 30},  // orientation 6 not applied
        {nef, 6032, 4032},
        {heic, 12, 34},
        {heic, 12, 34},  // from the dims record the first one wrote
        {(home.root() / "none.jpg").string(), 0, 0},
        {fixture("broken.png", "\x89PNG but not really"), 0, 0},
    };
    for (const auto& c : cases) {
        // The first argument is only handed back as the path, while the file is read from the
        // second; two different strings show that they are not mixed up.
        FileMeta m = read_file_meta("as sent", c.path);
        EXPECT_EQ(m.path, "as sent");
        EXPECT_EQ(m.width, c.w) << c.path;
        EXPECT_EQ(m.height, c.h) << c.path;
        // broken.png has no readable picture but still reports its length in bytes; only the
        // missing file gives 0.
        EXPECT_EQ(m.size, fs::exists(c.path) ? fs::file_size(c.path) : 0) << c.path;
    }
    // The two heic rows need one decode between them. The row order matters, since the first
    // writes the record the second reads.
    EXPECT_EQ(decodes, 1);
}

// `fill` gets a pointer to the first byte of each pixel and must write all bytes_per_pixel(t) of
// them. Rows are reached through row(), so nothing here depends on how they are spaced. The type
// and size must be ones that create() accepts, as its result is dereferenced directly.
DecodedImage picture(
    ColorType t, std::uint32_t w, std::uint32_t h,
    const std::function<void(std::uint8_t*, std::uint32_t x, std::uint32_t y)>& fill) {
    auto img = *ImageBuffer::create(t, w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            fill(img->row(y) + std::size_t{x} * bytes_per_pixel(t), x, y);
    return img;
}

TEST(Histogram, CountsAfterTheReduction) {
    // 600 × 300, left half red, right half blue: reduced to 512 × 256, exactly half each.
    auto halves =
        picture(ColorType::Rgb8, 600, 300, [](std::uint8_t* p, std::uint32_t x, std::uint32_t) {
            p[0] = x < 300 ? 255 : 0, p[1] = 0, p[2] = x < 300 ? 0 : 255;
        });
    auto h = rgb_histogram(halves).value();
    EXPECT_EQ(h[0][255], 65536u);
    EXPECT_EQ(h[0][0], 65536u);
    EXPECT_EQ(h[1][0], 131072u);
    EXPECT_EQ(h[2][255], 65536u);
    EXPECT_EQ(h[2][0], 65536u);

    // 6000 × 4000 black: 512 × 341 pixels, all in entry 0.
    auto black = picture(ColorType::L8, 6000, 4000,
                         [](std::uint8_t* p, std::uint32_t, std::uint32_t) { *p = 0; });
    h = rgb_histogram(black).value();
    for (const auto& channel : h) {
        EXPECT_EQ(channel[0], 512u * 341u);
        // The sum equals the count in entry 0, so the other 255 entries must be empty.
        EXPECT_EQ(std::accumulate(channel.begin(), channel.end(), 0u), 512u * 341u);
    }

    // At 512 × 512 or less every pixel counts; alpha is dropped and 16-bit samples rounded.
    auto small =
        picture(ColorType::Rgba16, 300, 200, [](std::uint8_t* p, std::uint32_t x, std::uint32_t) {
            const std::uint16_t v[4] = {static_cast<std::uint16_t>(x < 100 ? 0xFFFF : 0x8080),
                                        0x0101, 0, 0};
            // Copied bytewise, because `p` is a byte pointer and not known here to be aligned for
            // 16-bit writes.
            std::memcpy(p, v, sizeof v);
        });
    h = rgb_histogram(small).value();
    EXPECT_EQ(h[0][255], 20000u);
    EXPECT_EQ(h[0][128], 40000u);
    EXPECT_EQ(h[1][1], 60000u);
    EXPECT_EQ(h[2][0], 60000u);
}

}  // namespace
}  // namespace vistelo

/*
 * Builds small JPEGs with chosen EXIF directories, writes them to a temporary directory and reads
 * the block back through read_exif_block. The block then feeds three kinds of query: an iterator
 * over display strings, a lookup of one field by tag and image, and the GPS position as numbers.
 * The listing tidies values for display while the lookup keeps trailing spaces, so the same Make
 * text is expected in two forms. The last test covers files that yield no block.
 */
#include "core/src/exif_fields.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/core/image_codec_fixtures.h"
#include "tests/core/image_fixtures.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

using namespace fixtures;
using testing::TempHome;

// A JPEG whose EXIF holds the given directories.
std::string photo(const std::vector<Tag>& ifd0, const std::vector<Tag>& exif,
                  const std::vector<Tag>& gps, const std::vector<Tag>& ifd1 = {}) {
    // The picture itself is one flat colour and plays no part in the checks; the fields come from
    // the TIFF block put into its APP1 segment. The GPS list comes before the thumbnail directory,
    // which may be left out.
    return with_app1(jpeg_bytes(8, 8,
                                [](int, int) {
                                    return Rgb{1, 2, 3};
                                }),
                     tiff_block(ifd0, exif, gps, ifd1));
}

ExifBlock read_block(const TempHome& home, const std::string& bytes) {
    const auto path = (home.root() / "p.jpg").string();
    testing::write_file(path, bytes);
    auto r = read_exif_block(path);
    // ASSERT macros need a function returning void, so a failed read is thrown instead; the test
    // framework reports it as a failure of the calling test.
    if (!r) throw std::runtime_error(r.error());
    return std::move(*r);
}

TEST(ExifFields, ListsEveryDisplayableFieldInOrder) {
    TempHome home;
    // Make has trailing spaces, LensModel has quotes around it and 0x9999 has no known name, so
    // the listing must trim, unquote and fall back to the tag number. Compression sits in the
    // thumbnail directory.
    const ExifBlock exif =
        read_block(home, photo({ascii_tag(271, "Canon   "), ascii_tag(272, "EOS R5"),
                                ascii_tag(0x013B, "   "), ascii_tag(0x9999, "hello")},
                               {rational_tag(33434, {1, 200}), ascii_tag(42036, "\"RF 50mm\"")}, {},
                               {short_tag(259, {6})}));
    std::vector<std::pair<std::string, std::string>> got;
    ExifFieldIterator it(exif);
    while (auto f = exif_field_strings_next(it)) got.push_back(*f);
    // Name and value must match as a pair, so a right value listed under a wrong name does not
    // count.
    auto has = [&](const std::string& name, const std::string& value) {
        return std::find(got.begin(), got.end(), std::make_pair(name, value)) != got.end();
    };
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), std::make_pair(std::string("Make"), std::string("Canon")));
    EXPECT_TRUE(has("Model", "EOS R5"));
    EXPECT_TRUE(has("Tag(0x9999)", "hello"));
    EXPECT_TRUE(has("ExposureTime", "1/200 s"));
    EXPECT_TRUE(has("LensModel", "RF 50mm"));
    EXPECT_TRUE(has("Compression", "JPEG (old-style)")) << "thumbnail fields are listed too";
    for (const auto& [name, value] : got) EXPECT_NE(name, "Artist") << "a blank value is left out";
    // The iterator is exhausted for good.
    EXPECT_EQ(exif_field_strings_next(it), std::nullopt);
}

TEST(ExifFields, OneFieldByTagAndImage) {
    TempHome home;
    // Make is stored in both directories with different text, so a lookup that ignored the
    // requested image would return the wrong one.
    const ExifBlock exif =
        read_block(home, photo({ascii_tag(271, "Canon   "), ascii_tag(0x013B, "")},
                               {ascii_tag(36867, "2024:01:02 03:04:05"), ascii_tag(42036, "\"\"")},
                               {}, {short_tag(259, {6}), ascii_tag(271, "Thumb")}));
    struct Case {
        // A tag is a directory together with a number; the right number in the wrong directory
        // finds nothing.
        ExifTag tag;
        ExifImage image;
        std::optional<std::string> want;
    } cases[] = {
        {kExifMake, ExifImage::Primary, "Canon   "},  // white space kept
        {kExifMake, ExifImage::Thumbnail, "Thumb"},
        {kExifDateTimeOriginal, ExifImage::Primary, "2024:01:02 03:04:05"},
        {{ExifDir::Image, 36867}, ExifImage::Primary, std::nullopt},   // in another directory
        {kExifLensModel, ExifImage::Primary, std::nullopt},            // only quotes
        {{ExifDir::Image, 0x013B}, ExifImage::Primary, std::nullopt},  // empty
        {kExifModel, ExifImage::Primary, std::nullopt},
        {kExifDateTimeOriginal, ExifImage::Thumbnail, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exif_field_string(exif, c.tag, c.image), c.want) << c.tag.number;
}

TEST(ExifFields, GpsPosition) {
    TempHome home;
    // Numbers come in pairs of numerator and denominator, for degrees, minutes and seconds.
    // Latitude is 39 + 54/60 + 27.36/3600 = 39.9076 and longitude is 116 + 23/60 = 116.383333.
    const Tag lat = rational_tag(2, {39, 1, 54, 1, 2736, 100}),
              lon = rational_tag(4, {116, 1, 23, 1, 0, 1});
    // 435/10 = 43.5 metres. A reference byte of 1 makes it negative; the same 1 stored as a short
    // is ignored, so the altitude stays positive.
    const Tag alt = rational_tag(6, {435, 10});
    // Marks an expected altitude as absent inside an array of plain doubles. It has to be tested
    // with isnan, because NaN never compares equal, not even to itself.
    const double nan = std::nan("");
    struct Case {
        std::string name;
        std::vector<Tag> gps;
        std::optional<std::array<double, 3>> want;  // latitude, longitude, altitude (NaN: absent)
    } cases[] = {
        {"north east, above sea level",
         {ascii_tag(1, "N"), lat, ascii_tag(3, "E"), lon, byte_tag(5, {0}), alt},
         std::array{39.9076, 116.383333333, 43.5}},
        {"south west, below sea level",
         {ascii_tag(1, "S"), lat, ascii_tag(3, "W"), lon, byte_tag(5, {1}), alt},
         std::array{-39.9076, -116.383333333, -43.5}},
        {"lower-case references do not negate",
         {ascii_tag(1, "s"), lat, ascii_tag(3, "w"), lon},
         std::array{39.9076, 116.383333333, nan}},
        {"no altitude", {lat, lon}, std::array{39.9076, 116.383333333, nan}},
        {"altitude reference of the wrong type",
         {lat, lon, short_tag(5, {1}), alt},
         std::array{39.9076, 116.383333333, 43.5}},
        {"latitude without longitude", {ascii_tag(1, "N"), lat}, std::nullopt},
        {"latitude with two values", {rational_tag(2, {39, 1, 54, 1}), lon}, std::nullopt},
        {"latitude of the wrong type", {short_tag(2, {39, 54, 27}), lon}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same p.jpg. The block is a temporary that ends with this
        // statement, so the result cannot depend on it afterwards.
        auto gps = exif_gps(read_block(home, photo({ascii_tag(271, "X")}, {}, c.gps)));
        // Once both sides agree on having a value, an empty result skips the number checks, and
        // past that point the expected array is present too. A mismatch ends the whole test,
        // leaving later cases unrun.
        ASSERT_EQ(gps.has_value(), c.want.has_value()) << c.name;
        if (!gps) continue;
        EXPECT_NEAR(gps->latitude, (*c.want)[0], 1e-6) << c.name;
        EXPECT_NEAR(gps->longitude, (*c.want)[1], 1e-6) << c.name;
        if (std::isnan((*c.want)[2])) {
            EXPECT_EQ(gps->altitude, std::nullopt) << c.name;
        } else {
            ASSERT_TRUE(gps->altitude.has_value()) << c.name;
            EXPECT_NEAR(*gps->altitude, (*c.want)[2], 1e-9) << c.name;
        }
    }
    // Degrees are 1/0 with zero minutes and seconds. The division is carried out as floating point
    // and gives infinity, which adding zeros does not change; 0/0 would have given NaN instead.
    auto zero = exif_gps(read_block(
        home, photo({ascii_tag(271, "X")}, {}, {rational_tag(2, {1, 0, 0, 1, 0, 1}), lon})));
    ASSERT_TRUE(zero.has_value()) << "no range check";
    EXPECT_TRUE(std::isinf(zero->latitude));
}

TEST(ExifFields, ReadFailures) {
    TempHome home;
    testing::write_file(home.root() / "plain.jpg", jpeg_bytes(8, 8, [](int, int) {
                            return Rgb{1, 2, 3};
                        }));
    testing::write_file(home.root() / "junk.jpg", "not an image");
    // A well-formed JPEG without an EXIF segment is an error with a fixed message, not an empty
    // block.
    EXPECT_EQ(read_exif_block((home.root() / "plain.jpg").string()).error(), "没有 EXIF 信息");
    // For a file that is no image, and for a missing one, just the failure is required; the
    // wording is left open.
    EXPECT_FALSE(read_exif_block((home.root() / "junk.jpg").string()).has_value());
    EXPECT_FALSE(read_exif_block((home.root() / "missing.jpg").string()).has_value());
}

}  // namespace
}  // namespace vistelo

/*
 * Checks how encoded picture bytes reach their target file: through a staged write, with the EXIF
 * block of a source JPEG carried over, and with animated targets refused. The tests build small
 * JPEG, PNG, GIF and WebP files in a temporary home of their own, call the code under test, and
 * read the files back to compare bytes, modes and leftover names. EXIF results are read by two
 * small helpers here that walk the TIFF directory themselves, so a mistake in the tested code is
 * not repeated in the check. Within a test the order of steps matters, since later cases often use
 * files that earlier ones left in the folder.
 */
#include "core/src/image_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/stale_temps.h"
#include "core/src/file_move.h"
#include "tests/core/image_codec_fixtures.h"
#include "tests/core/image_fixtures.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// Copies the bytes into a vector of its own, and as_string turns them back. Neither stops at a
// NUL, so binary content can be compared as strings.
std::vector<std::uint8_t> as_bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string as_string(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// The picture depends on nothing but its size. Tests rely on that: they call it again with the
// same size and expect identical bytes, instead of keeping the first result.
std::string grey_jpeg(int w, int h) {
    return jpeg_bytes(w, h, [](int x, int y) {
        return Rgb{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5), 90};
    });
}

std::string png_rgb(std::uint32_t w, std::uint32_t h) {
    return png_bytes(
        {w, h, 8, SPNG_COLOR_TYPE_TRUECOLOR, std::vector<std::uint8_t>(w * h * 3, 77)});
}

// The PNG with an animation-control chunk before its first image data, as an APNG has.
std::string apng_from(const std::string& png) {
    // The chunk is 4 bytes of length, 4 of type, 8 of data and 4 in the place of the CRC, 20 in
    // all; the length is given because of the NULs. The literal is split after \x08 because a hex
    // escape takes in all the hex digits that follow, and the "ac" of the type would be read as
    // part of it.
    std::string actl(
        "\0\0\0\x08"
        "acTL"
        "\0\0\0\x02"
        "\0\0\0\0"
        "\0\0\0\0",
        20);
    return png.substr(0, 33) + actl + png.substr(33);  // after the signature and IHDR
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Drops the file type bits and keeps the permission, set-id and sticky bits, so the result
    // compares directly with values such as 0644.
    return st.st_mode & 07777;
}

// Names in the folder that are not in `keep`: leftovers of a staged write.
std::vector<std::string> leftovers(const fs::path& dir, std::initializer_list<std::string> keep) {
    // The directory iterator also yields names that start with a dot, so hidden staging folders
    // are found too. An empty result means that nothing outside `keep` is there.
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) {
        auto name = e.path().filename().string();
        if (std::find(keep.begin(), keep.end(), name) == keep.end()) out.push_back(name);
    }
    return out;
}

// The 4-byte value field of `tag` in the directory at TIFF offset `dir` of an APP1 block.
std::string value_field(const std::string& block, std::size_t dir, std::uint16_t tag,
                        bool be = false) {
    // Offsets inside the TIFF structure start at byte 10 of the block: 2 for the marker, 2 for the
    // length and 6 for "Exif" with its two NULs. Nothing is bounds-checked, so the block has to
    // contain the directory it is asked about.
    auto u16 = [&](std::size_t at) {
        auto b0 = static_cast<std::uint8_t>(block[10 + at]),
             b1 = static_cast<std::uint8_t>(block[10 + at + 1]);
        return be ? (b0 << 8 | b1) : (b1 << 8 | b0);
    };
    const int count = u16(dir);
    for (int k = 0; k < count; ++k) {
        const std::size_t e = dir + 2 + 12 * k;
        // An entry holds a 2-byte tag, a 2-byte type and a 4-byte count, so its value starts at
        // byte 8. The four bytes come back raw, in the block's own byte order; a 16-bit value
        // fills the first two of them.
        if (u16(e) == tag) return block.substr(10 + e + 8, 4);
    }
    // Seven characters, so this can never equal a 4-byte value field.
    return "missing";
}
// Follows tag 0x8769, the pointer from the first directory to the EXIF one, and answers its TIFF
// offset for use as `dir` in value_field. It takes the first directory to be at offset 8, right
// behind the TIFF header, and the pointer to be present.
std::size_t exif_dir(const std::string& block, bool be = false) {
    std::string v = value_field(block, 8, 0x8769, be);
    std::uint32_t off = 0;
    // `i` counts from the least significant byte. A big-endian field 00 00 00 26 starts with v[3],
    // giving 0x26 = 38; a little-endian one starts with v[0].
    for (int i = 0; i < 4; ++i)
        off |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(v[be ? 3 - i : i])) << (8 * i);
    return off;
}

TEST(TiffPut, WritesInTheBlockOrderAndNeverPastTheEnd) {
    // In a buffer of six bytes the last offset that fits is 4 for a 16-bit value and 2 for a
    // 32-bit one. One further must write nothing at all, not the part that would still fit, and
    // the vector must not grow.
    struct Case {
        bool wide, le;
        std::size_t offset;
        std::string expect;
    } cases[] = {
        {false, true, 1, std::string("\0\x34\x12\0\0\0", 6)},
        {false, false, 1, std::string("\0\x12\x34\0\0\0", 6)},
        {false, true, 4, std::string("\0\0\0\0\x34\x12", 6)},  // exactly fits
        {false, true, 5, std::string(6, '\0')},                // one byte short: nothing
        {true, true, 2, std::string("\0\0\x78\x56\x34\x12", 6)},
        {true, false, 2, std::string("\0\0\x12\x34\x56\x78", 6)},
        {true, true, 3, std::string(6, '\0')},
        {true, true, 99, std::string(6, '\0')},
    };
    for (auto& c : cases) {
        std::vector<std::uint8_t> b(6, 0);
        if (c.wide)
            tiff_put_u32(b, c.offset, 0x12345678, c.le);
        else
            tiff_put_u16(b, c.offset, 0x1234, c.le);
        EXPECT_EQ(as_string(b), c.expect) << c.wide << c.le << c.offset;
    }
}

TEST(JpegExtension, CaseInsensitiveJpgAndJpegOnly) {
    // Only the last path component counts, so a folder named a.jpg does not make its file a JPEG.
    // A name that is just ".jpg" is a hidden file without an extension.
    for (auto [path, expect] :
         std::initializer_list<std::pair<const char*, bool>>{{"/a/b.jpg", true},
                                                             {"/a/b.JPEG", true},
                                                             {"b.JpG", true},
                                                             {"/a/b.jpe", false},
                                                             {"/a/.jpg", false},
                                                             {"/a.jpg/b", false},
                                                             {"/a/b.png", false},
                                                             {"/a/b", false}})
        EXPECT_EQ(has_jpeg_extension(path), expect) << path;
}

TEST(ReadJpegApp1, FindsTheExifSegmentOrNothing) {
    TempHome home;
    const auto dir = home.root() / "r";
    const std::string exif = with_app1(grey_jpeg(8, 8), orientation_block(6));
    // The answer is the complete segment after the two start bytes: marker, length field, the
    // "Exif" header and the TIFF data. copy_exif_into_jpeg takes a block in the same form.
    const std::string segment = exif.substr(2, 2 + 6 + 2 + orientation_block(6).size());
    // An APP0 segment ahead of the EXIF one, and fill bytes before its marker.
    std::string after_app0 = grey_jpeg(8, 8).substr(0, 2) +
                             std::string("\xFF\xE0\x00\x04\x00\x00", 6) + "\xFF\xFF" +
                             exif.substr(2);
    std::string xmp_app1 = with_app1(grey_jpeg(8, 8), "not exif");
    // Bytes 6 to 9 hold "Exif", behind the start marker, the segment marker and the length.
    // Overwriting them in place leaves the length field right, so the segment is valid but not
    // EXIF.
    xmp_app1.replace(6, 4, "http");
    // Full-length comment segments ahead of the EXIF one: the search reads on through a few
    // megabytes of them, but not without end.
    auto behind_comments = [&](int count) {
        // The length field 0xFFFF counts its own two bytes and 65533 of text, and with the marker
        // one comment takes 65537 bytes. Forty of them put the EXIF segment 2,621,480 bytes
        // further in, eighty 5,242,960; the limit on the search lies between the two.
        std::string comment = std::string("\xFF\xFE\xFF\xFF", 4) + std::string(65533, 'c');
        std::string out = exif.substr(0, 2);
        for (int i = 0; i < count; ++i) out += comment;
        return out + exif.substr(2);
    };
    // The first 20 bytes of the EXIF file end just behind the 8-byte TIFF header, so the segment's
    // length points beyond the file. Such a segment must be reported as absent, not returned in
    // part.
    struct Case {
        std::string name, bytes;
        bool found;
    } cases[] = {
        {"a.jpg", exif, true},
        {"a.JPEG", exif, true},
        {"app0.jpg", after_app0, true},
        {"a.png", exif, false},  // the name decides
        {"plain.jpg", grey_jpeg(8, 8), false},
        {"xmp.jpg", xmp_app1, false},                 // an APP1 that is not EXIF
        {"comments.jpg", behind_comments(40), true},  // 2.6 MB in
        {"far.jpg", behind_comments(80), false},      // 5.2 MB in
        {"cut.jpg", exif.substr(0, 20), false},
        {"short.jpg", "\xFF\xD8\xFF", false},
        {"text.jpg", "hello world, not a jpeg", false},
    };
    for (auto& c : cases) {
        write_file(dir / c.name, c.bytes);
        auto block = read_jpeg_app1((dir / c.name).string());
        // This is an ASSERT because the next step dereferences the block.
        ASSERT_EQ(block.has_value(), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(as_string(*block), segment) << c.name;
        }
    }
    EXPECT_FALSE(read_jpeg_app1((dir / "missing.jpg").string()));
}

// An APP1 block as read_jpeg_app1 answers it, around a TIFF structure.
std::string app1_of(const std::string& tiff) { return with_app1("\xFF\xD8", tiff).substr(2); }

// An orientation TIFF padded at its end so that its APP1 segment's length field says `length`.
std::string tiff_for_app1_length(std::uint16_t length) {
    std::string tiff = orientation_block(6);
    // The length field counts itself and the 6-byte "Exif" header, hence the 2 and the 6. For
    // 65534 the TIFF part is 65526 bytes and the whole segment, with its marker, 65536. `length`
    // has to leave room for the orientation block, or the resize would cut it.
    tiff.resize(length - 2u - 6u, '\0');
    return tiff;
}

TEST(CopyExifIntoJpeg, ResetsOrientationAndSetsThePixelSize) {
    TempHome home;
    const auto path = (home.root() / "out.jpg").string();
    // The target is 48 × 32, so the sizes must become 0x30 and 0x20. A value is rewritten in the
    // type it already has: in the big-endian case the 16-bit width ends up as 00 30 00 00 and the
    // 32-bit height as 00 00 00 20. Where the orientation entry holds two 16-bit values, 6 becomes
    // 1 and 0xABCD beside it stays.
    struct Case {
        const char* what;
        std::string block;
        bool be;
        std::string orientation;  // value field after the copy
        std::string px, py;       // PixelX/YDimension value fields after the copy
    } cases[] = {
        {"short orientation, other half kept",
         app1_of(tiff_block({short_tag(274, {6, 0xABCD})},
                            {short_tag(40962, {1}), short_tag(40963, {1})})),
         false, std::string("\x01\x00\xCD\xAB", 4), std::string("\x30\x00\x00\x00", 4),
         std::string("\x20\x00\x00\x00", 4)},
        {"long orientation and sizes",
         app1_of(
             tiff_block({long_tag(274, {8})}, {long_tag(40962, {9999}), long_tag(40963, {9999})})),
         false, std::string("\x01\x00\x00\x00", 4), std::string("\x30\x00\x00\x00", 4),
         std::string("\x20\x00\x00\x00", 4)},
        {"big-endian block",
         app1_of(tiff_block({short_tag(274, {3})}, {short_tag(40962, {1}), long_tag(40963, {1})},
                            {}, {}, true)),
         true, std::string("\x00\x01\x00\x00", 4), std::string("\x00\x30\x00\x00", 4),
         std::string("\x00\x00\x00\x20", 4)},
    };
    for (auto& c : cases) {
        // The target's own EXIF segment is replaced, not kept beside the new one.
        const std::string jpeg = with_app1(grey_jpeg(48, 32), orientation_block(5));
        write_file(path, jpeg);
        ASSERT_TRUE(copy_exif_into_jpeg(as_bytes(c.block), path)) << c.what;
        const std::string out = read_file(path);
        ASSERT_EQ(out.substr(0, 2), "\xFF\xD8") << c.what;
        // The fields are changed in place, so the inserted segment is as long as the block passed
        // in. That lets the test cut it out by size, directly behind the two start bytes.
        const std::string block = out.substr(2, c.block.size());
        EXPECT_EQ(value_field(block, 8, 274, c.be), c.orientation) << c.what;
        EXPECT_EQ(value_field(block, exif_dir(block, c.be), 40962, c.be), c.px) << c.what;
        EXPECT_EQ(value_field(block, exif_dir(block, c.be), 40963, c.be), c.py) << c.what;
        // Then the encoder's own segments, the old EXIF segment gone.
        const std::string rest = grey_jpeg(48, 32).substr(2);
        EXPECT_EQ(out.substr(2 + c.block.size()), rest) << c.what;
        // The caller's block is not changed.
        EXPECT_EQ(c.block.substr(0, 2), "\xFF\xE1");
    }
}

TEST(CopyExifIntoJpeg, RefusesWhatItCannotCarry) {
    TempHome home;
    const auto dir = home.root();
    const std::string jpeg = grey_jpeg(16, 16);
    const std::string good = app1_of(orientation_block(6));
    // With a length field of 65535 the block is 65537 bytes, since the marker is not counted in
    // the field.
    const std::string huge = app1_of(tiff_for_app1_length(65535));
    struct Case {
        const char* what;
        std::string block, name, content;
    } cases[] = {
        {"block over 65535 bytes", huge, "a.jpg", jpeg},
        {"block under 8 bytes", "\xFF\xE1\x00\x04", "a.jpg", jpeg},
        {"not a JPEG name", good, "a.png", jpeg},
        {"not a JPEG file", good, "a.jpg", "GIF89a and more bytes"},
    };
    for (auto& c : cases) {
        write_file(dir / c.name, c.content);
        EXPECT_FALSE(copy_exif_into_jpeg(as_bytes(c.block), (dir / c.name).string())) << c.what;
        // A refusal must leave the target byte for byte as it was, also when the content turns out
        // not to be a JPEG.
        EXPECT_EQ(read_file(dir / c.name), c.content) << c.what;
    }
    EXPECT_FALSE(copy_exif_into_jpeg(as_bytes(good), (dir / "missing.jpg").string()));
    // A block whose header cannot be read goes in as it is.
    std::string odd = good;
    // Byte 10 is the first of the TIFF byte-order mark. Without a known byte order no field can be
    // located, so the expected file is the start marker, this block unchanged and then the rest of
    // the JPEG.
    odd[10] = 'X';
    write_file(dir / "b.jpg", jpeg);
    ASSERT_TRUE(copy_exif_into_jpeg(as_bytes(odd), (dir / "b.jpg").string()));
    EXPECT_EQ(read_file(dir / "b.jpg"), jpeg.substr(0, 2) + odd + jpeg.substr(2));
}

TEST(AnimatedTarget, GifAlwaysApngAndAnimatedWebp) {
    TempHome home;
    const auto dir = home.root();
    const std::string png = png_rgb(4, 4);
    const std::string gif = gif_bytes(2, 2, 0, 0, 2, 2, {0, 1, 1, 0}, {{0, 0, 0}, {255, 255, 255}});
    const std::string still_webp = webp_lossless(2, 2, std::vector<std::uint8_t>(12, 9), false);
    // `animated` is the answer about the target as it stands. A GIF counts as animated even with
    // one frame, whereas PNG and WebP are judged by what they contain.
    struct Case {
        std::string name, bytes;
        bool animated;
    } cases[] = {
        {"one-frame.gif", gif, true},
        {"gif-named.png", gif, true},  // the content decides over the name
        {"still.png", png, false},
        {"anim.png", apng_from(png), true},
        {"still.webp", still_webp, false},
        {"anim.webp", webp_animation(2, 2, {1, 2, 3, 255}, {4, 5, 6, 255}), true},
        {"photo.jpg", grey_jpeg(8, 8), false},
        {"notes.txt", "plain text", false},
        {"empty.gif", "", true},  // no content to judge: the name says GIF
    };
    for (auto& c : cases) {
        write_file(dir / c.name, c.bytes);
        auto r = is_animated_target((dir / c.name).string());
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(*r, c.animated) << c.name;
    }
    // A target that does not exist yet is a plain "not animated" and not an error; otherwise no
    // new file could be saved under a fresh name.
    auto missing = is_animated_target((dir / "nothing.gif").string());
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    // Failures: a path through a file, a PNG cut before its image data, a WebP header cut short.
    write_file(dir / "cut.png", png.substr(0, 40));
    write_file(dir / "cut.webp", still_webp.substr(0, 14));
    // Using the file still.png as a folder gives a different system error than a missing name, and
    // it must be passed on. A broken PNG or WebP is also an error, because whether it is animated
    // cannot be told.
    struct Bad {
        std::string path, text;
    } bad[] = {
        {(dir / "still.png" / "x.png").string(), "Not a directory"},
        {(dir / "cut.png").string(), "PNG 文件不完整：没有图像数据"},
        {(dir / "cut.webp").string(), "WebP 文件头无法读取 (状态 7)"},
    };
    for (auto& b : bad) {
        auto r = is_animated_target(b.path);
        ASSERT_FALSE(r) << b.path;
        EXPECT_EQ(r.error(), b.text);
    }
    // Uses the GIF that the loop above wrote. refuse_animated_target turns the answer "animated"
    // into an error with a fixed text.
    auto refused = refuse_animated_target((dir / "one-frame.gif").string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kAnimatedTargetText);
}

TEST(WriteOutputFile, WritesTheBytesAsGivenAndLeavesNothingBehind) {
    TempHome home;
    const auto dir = home.root() / "w";
    fs::create_directories(dir);
    const std::string png = png_rgb(3, 2);
    const std::string jpeg_exif = with_app1(grey_jpeg(8, 8), orientation_block(6));
    write_file(dir / "src.jpg", jpeg_exif);
    write_file(dir / "src.png", png);
    write_file(dir / "old.png", png_rgb(1, 1));
    ::chmod((dir / "old.png").c_str(), 0640);
    write_file(dir / "old.jpg", "old jpeg");
    write_file(dir / "anim.gif", gif_bytes(1, 1, 0, 0, 1, 1, {0}, {{0, 0, 0}}));
    // An EXIF source that cannot supply a block, or a target that is not a JPEG, does not fail the
    // save: the bytes are written as given. Once there is a block for a JPEG target, data that
    // cannot take it makes the save fail. `mode` is compared for successful cases only; old.png
    // must keep its 0640 when it is replaced.
    struct Case {
        const char* what;
        std::string target;
        std::optional<std::string> exif_source;
        std::string data;
        std::string error;  // empty: success
        mode_t mode;
    } cases[] = {
        {"new file", "new.png", std::nullopt, png, "", 0644},
        {"kept mode", "old.png", std::nullopt, png, "", 0640},
        {"empty data", "empty.png", std::nullopt, "", "", 0644},
        {"not an image, bytes as given", "raw.webp", std::nullopt, "abc", "", 0644},
        {"exif source for a png target", "exif.png", (dir / "src.jpg").string(), png, "", 0644},
        {"exif source is a png", "x.jpg", (dir / "src.png").string(), grey_jpeg(8, 8), "", 0644},
        {"exif source missing", "y.jpg", (dir / "none.jpg").string(), grey_jpeg(8, 8), "", 0644},
        {"animated target", "anim.gif", std::nullopt, png, std::string(kAnimatedTargetText), 0},
        {"exif into bytes that are no jpeg", "old.jpg", (dir / "src.jpg").string(), "abc",
         std::string(kJpegExifWriteText), 0},
        {"folder missing", "no/such/a.png", std::nullopt, png, "No such file or directory", 0},
    };
    for (auto& c : cases) {
        const auto target = dir / c.target;
        // Read before the call, so that a failed save can be shown to have left an existing target
        // as it was. The target in the missing folder has no earlier content and is skipped below.
        const std::string before = fs::exists(target) ? read_file(target) : "";
        auto r = write_output_file(target.string(), c.exif_source, as_bytes(c.data));
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.what << ": " << r.error();
            EXPECT_EQ(read_file(target), c.data) << c.what;
            EXPECT_EQ(mode_of(target), c.mode) << c.what;
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), c.error) << c.what;
            if (fs::exists(target)) {
                EXPECT_EQ(read_file(target), before) << c.what;
            }
        }
        // Runs after failures as well as successes: a save that gives up must also remove its
        // staging folder. The list names the outputs of all cases, since they collect in the one
        // folder.
        EXPECT_TRUE(
            leftovers(dir, {"src.jpg", "src.png", "old.png", "old.jpg", "anim.gif", "new.png",
                            "empty.png", "raw.webp", "exif.png", "x.jpg", "y.jpg"})
                .empty())
            << c.what;
    }
}

TEST(WriteOutputFile, CarriesTheSourceExifIntoAJpegTarget) {
    TempHome home;
    const auto dir = home.root();
    write_file(
        dir / "src.jpg",
        with_app1(grey_jpeg(8, 8), tiff_block({short_tag(274, {6}), ascii_tag(271, "Maker")},
                                              {short_tag(40962, {8}), short_tag(40963, {8})})));
    // The encoded picture is 40 × 24 while the source's EXIF says 8 × 8. The carried block must
    // therefore say 0x28 and 0x18, with the orientation changed from 6 to 1.
    const std::string encoded = grey_jpeg(40, 24);
    auto r = write_output_file((dir / "OUT.JPG").string(), (dir / "src.jpg").string(),
                               as_bytes(encoded));
    ASSERT_TRUE(r) << r.error();
    const auto block = read_jpeg_app1((dir / "OUT.JPG").string());
    ASSERT_TRUE(block);
    const std::string b = as_string(*block);
    EXPECT_EQ(value_field(b, 8, 274).substr(0, 2), std::string("\x01\x00", 2));
    EXPECT_EQ(value_field(b, exif_dir(b), 40962).substr(0, 2), std::string("\x28\x00", 2));
    EXPECT_EQ(value_field(b, exif_dir(b), 40963).substr(0, 2), std::string("\x18\x00", 2));
    EXPECT_NE(b.find("Maker"), std::string::npos);  // the other fields stay
    // Behind the carried segment the file must go on with the encoder's bytes after its start
    // marker, so nothing was encoded again.
    EXPECT_EQ(read_file(dir / "OUT.JPG").substr(2 + b.size()), encoded.substr(2));

    // An EXIF segment whose length field says 65534: too long to carry, the old target stays.
    write_file(dir / "big.jpg", with_app1(grey_jpeg(8, 8), tiff_for_app1_length(65534)));
    // Reading and carrying have different limits: this block of 2 + 65534 = 65536 bytes can still
    // be read, but it is over the 65535 that can be inserted. Without this check the refusal below
    // could come from a block that was never found.
    ASSERT_EQ(read_jpeg_app1((dir / "big.jpg").string())->size(), 65536u);
    write_file(dir / "keep.jpg", "old");
    auto refused = write_output_file((dir / "keep.jpg").string(), (dir / "big.jpg").string(),
                                     as_bytes(encoded));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kJpegExifWriteText);
    EXPECT_EQ(read_file(dir / "keep.jpg"), "old");
}

// Saves killed mid-write (by the file size limit's signal) leave their hidden staging folders;
// the next save into the folder removes those old enough, and nothing else.
TEST(StagedFile, TheNextSaveSweepsStaleFoldersOfKilledSaves) {
    TempHome home;
    const auto dir = home.root() / "photos";
    fs::create_directories(dir);
    auto staging = [&] {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(dir))
            if (e.is_directory() && is_staging_temp_name(e.path().filename().string(), false))
                out.push_back(e.path());
        return out;
    };
    for (int i = 0; i < 2; ++i) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The limit is set in the child, so the parent can go on writing. The save needs 65536
            // bytes, and the write that passes 4096 raises SIGXFSZ, which by default ends the
            // process before any cleanup code runs.
            rlimit limit{4096, 4096};
            setrlimit(RLIMIT_FSIZE, &limit);
            (void)write_output_file((dir / "a.png").string(), std::nullopt,
                                    std::vector<std::uint8_t>(1 << 16, 7));
            // Reached only if the save was not killed, and then the WIFSIGNALED check fails.
            // `_exit` skips destructors and exit handlers, so the child does not run the cleanup
            // of the parent's test objects.
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the save was to be killed";
    }
    auto killed = staging();
    // Two folders also show that the second save left the first one's folder alone, as it had only
    // just been made.
    ASSERT_EQ(killed.size(), 2u);
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(11);
    // Sets the time on the contents as well as on the folder, so neither can make it look recent.
    // The order of a directory listing is not fixed, so killed[0] may come from either child.
    auto age = [&](const fs::path& p) {
        if (fs::is_directory(p))
            for (auto& e : fs::recursive_directory_iterator(p)) fs::last_write_time(e.path(), old);
        fs::last_write_time(p, old);
    };
    age(killed[0]);  // killed[1] stays fresh: a save of another process may still own it
    // Folders of others: a name not ours, and one of our shape holding something else.
    fs::create_directories(dir / ".tmpAbC1234");
    fs::create_directories(dir / ".tmpXyZ789" / "sub");
    write_file(dir / ".tmpXyZ789" / ".tmpQqQ111.png", "x");
    write_file(dir / ".tmpFiL123", "a file, not a staging folder");
    // Done after the folders are filled, because creating an entry renews the modification time of
    // the folder it is in. All three are now old enough, so only their name, content or file type
    // can save them.
    for (auto p : {dir / ".tmpAbC1234", dir / ".tmpXyZ789", dir / ".tmpFiL123"}) age(p);

    ASSERT_TRUE(write_output_file((dir / "b.png").string(), std::nullopt,
                                  std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(fs::exists(killed[0]));
    EXPECT_TRUE(fs::exists(killed[1]));
    // This name has seven characters after ".tmp" where the other two have six, so age alone must
    // not get it removed. The next one has a matching name but holds a subfolder, and the last is
    // a file.
    EXPECT_TRUE(fs::exists(dir / ".tmpAbC1234"));
    EXPECT_TRUE(fs::exists(dir / ".tmpXyZ789" / "sub"));
    EXPECT_TRUE(fs::exists(dir / ".tmpFiL123"));
    EXPECT_EQ(read_file(dir / "b.png"), std::string("\x01\x02\x03"));
}

TEST(StagedFile, NumberedPlacementNeverReplaces) {
    TempHome home;
    const auto dir = home.root() / "n";
    write_file(dir / "a_c.jpg", "one");
    write_file(dir / "a_c_2.jpg", "two");
    // The number goes before the extension and starts at 2; with a_c.jpg and a_c_2.jpg taken, the
    // first free name is a_c_3.jpg. A free name is used without a number.
    struct Case {
        std::string target, expect;
    } cases[] = {
        {"a_c.jpg", "a_c_3.jpg"},
        {"free.png", "free.png"},
        {"noext", "noext"},
    };
    for (auto& c : cases) {
        auto staged = StagedFile::create((dir / c.target).string());
        ASSERT_TRUE(staged) << staged.error();
        ASSERT_TRUE(staged->write(as_bytes("new")));
        // The path that was really used is known only from this result, so a caller has to take it
        // from here and not from the name passed to `create`.
        auto placed = staged->place_numbered();
        ASSERT_TRUE(placed) << placed.error();
        EXPECT_EQ(*placed, (dir / c.expect).string());
        EXPECT_EQ(read_file(*placed), "new");
        EXPECT_EQ(mode_of(*placed), 0644u);
    }
    EXPECT_EQ(read_file(dir / "a_c.jpg"), "one");
    EXPECT_EQ(read_file(dir / "a_c_2.jpg"), "two");
    EXPECT_TRUE(leftovers(dir, {"a_c.jpg", "a_c_2.jpg", "a_c_3.jpg", "free.png", "noext"}).empty());
    // Taken again: the next free number.
    auto staged = StagedFile::create((dir / "noext").string());
    // "noext" exists since the loop above. With no extension the number goes at the end, and
    // placing works although nothing was written into the staged file.
    ASSERT_TRUE(staged);
    EXPECT_EQ(*staged->place_numbered(), (dir / "noext_2").string());
}

TEST(RenameNoReplace, MovesOnlyToAFreeName) {
    TempHome home;
    const auto dir = home.root();
    write_file(dir / "a", "a");
    write_file(dir / "b", "b");
    // The result is an errno value, with 0 for success. On EEXIST both files must keep their
    // content, unlike with plain `rename`, which would replace "b" without a word.
    EXPECT_EQ(rename_no_replace((dir / "a").string(), (dir / "b").string()), EEXIST);
    EXPECT_EQ(read_file(dir / "a"), "a");
    EXPECT_EQ(read_file(dir / "b"), "b");
    EXPECT_EQ(rename_no_replace((dir / "a").string(), (dir / "c").string()), 0);
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(read_file(dir / "c"), "a");
    // A missing source is reported as ENOENT, so callers can tell it from a taken name, where
    // trying another one makes sense.
    EXPECT_EQ(rename_no_replace((dir / "gone").string(), (dir / "d").string()), ENOENT);
}

}  // namespace
}  // namespace vistelo

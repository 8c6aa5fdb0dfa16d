#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/src/embedded_preview.h"
#include "core/src/encode_image.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The marker skeleton of a JPEG: start, an APP segment, a frame header of the given size, the
// scan marker and the end marker; enough for the scan, not for a decoder.
Bytes jpeg_skeleton(std::uint16_t w, std::uint16_t h, std::size_t body = 16) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x06, 'E', 'x', 'i', 'f'};
    Bytes sof = {0xFF,
                 0xC0,
                 0x00,
                 0x11,
                 0x08,
                 std::uint8_t(h >> 8),
                 std::uint8_t(h),
                 std::uint8_t(w >> 8),
                 std::uint8_t(w),
                 0x03,
                 1,
                 0x22,
                 0,
                 2,
                 0x11,
                 1,
                 3,
                 0x11,
                 1};
    b.insert(b.end(), sof.begin(), sof.end());
    b.insert(b.end(), {0xFF, 0xDA});
    b.insert(b.end(), body, 0x55);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// A real JPEG of one colour, encoded through the program's own writer.
Bytes real_jpeg(const testing::TempHome& home, std::uint32_t w, std::uint32_t h, std::uint8_t r) {
    auto buf = *ImageBuffer::create(ColorType::Rgb8, w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = buf->row(y) + x * 3;
            p[0] = r, p[1] = 0, p[2] = static_cast<std::uint8_t>(x * 255 / w);
        }
    auto path = home.root() / "tmp.jpg";
    EXPECT_TRUE(encode_image(DecodedImage(buf), path.string(), 90));
    auto text = testing::read_file(path);
    return Bytes(text.begin(), text.end());
}

// Puts an APP segment right after the start marker.
Bytes with_segment(Bytes jpeg, std::uint8_t marker, const Bytes& payload) {
    Bytes seg = {0xFF, marker, std::uint8_t((payload.size() + 2) >> 8),
                 std::uint8_t(payload.size() + 2)};
    append(seg, payload);
    jpeg.insert(jpeg.begin() + 2, seg.begin(), seg.end());
    return jpeg;
}

Bytes exif_orientation_payload(std::uint8_t value) {
    return {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42,    0, 8, 0, 0, 0, 1, 0,
            0x12, 0x01, 3,   0,   1, 0, 0,   0,   value, 0, 0, 0, 0, 0, 0, 0};
}

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(EmbeddedPreview, ScanFindsEveryPreviewOfUsableSize) {
    Bytes file(100, 0x00);
    auto small = jpeg_skeleton(160, 120);
    auto tiny = jpeg_skeleton(80, 60);
    auto big = jpeg_skeleton(1616, 1080);
    std::size_t small_at = file.size();
    append(file, small);
    append(file, Bytes(7, 0xFF));  // stray fill bytes
    append(file, tiny);
    std::size_t big_at = file.size();
    append(file, big);
    append(file, Bytes(20, 0x00));

    auto found = scan_preview_candidates(file, PreviewRegion::Head);
    ASSERT_EQ(found.size(), 2u);  // the 80 x 60 one is never a candidate
    EXPECT_EQ(found[0].offset, small_at);
    EXPECT_EQ(found[0].length, small.size());
    EXPECT_EQ(found[0].width, 160u);
    EXPECT_EQ(found[0].height, 120u);
    EXPECT_EQ(found[1].offset, big_at);
    EXPECT_EQ(found[1].width, 1616u);
    EXPECT_EQ(found[1].height, 1080u);
}

TEST(EmbeddedPreview, ScanSkipsBrokenStartsAndStopsWithoutAnEnd) {
    // A start whose marker length is broken is passed over; the preview after it is found.
    Bytes file = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    append(file, jpeg_skeleton(200, 100));
    EXPECT_EQ(scan_preview_candidates(file, PreviewRegion::Tail).size(), 1u);
    EXPECT_EQ(scan_preview_candidates(file, PreviewRegion::Tail)[0].region, PreviewRegion::Tail);
    // A preview with no end marker ends the scan of the region.
    auto open = jpeg_skeleton(200, 100);
    open.resize(open.size() - 2);
    EXPECT_TRUE(scan_preview_candidates(open, PreviewRegion::Head).empty());
}

TEST(EmbeddedPreview, ChoosesTheSmallestThatCoversTheTarget) {
    std::vector<PreviewCandidate> c = {
        {0, 10, 160, 120, PreviewRegion::Head},
        {100, 10, 1616, 1080, PreviewRegion::Head},
        {0, 10, 1080, 1616, PreviewRegion::Tail},  // same area, found later
    };
    struct Case {
        std::uint32_t target;
        bool accept_largest;
        std::optional<std::size_t> pick;
    } cases[] = {
        {1024, false, 1}, {0, false, 0},     {160, false, 0},
        {161, false, 1},  {2000, false, {}}, {2000, true, 2},  // largest, the last of equal areas
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.target);
        auto got = choose_preview(c, k.target, k.accept_largest);
        ASSERT_EQ(got.has_value(), k.pick.has_value());
        if (k.pick) {
            EXPECT_EQ(got->offset, c[*k.pick].offset);
            EXPECT_EQ(got->region, c[*k.pick].region);
        }
    }
    EXPECT_EQ(choose_preview({}, 100, true), std::nullopt);
}

TEST(EmbeddedPreview, DecodesTheChosenPreviewUpright) {
    testing::TempHome home;
    auto small = real_jpeg(home, 160, 120, 10);
    auto big = with_segment(real_jpeg(home, 400, 300, 250), 0xE1, exif_orientation_payload(6));
    Bytes raw(512, 0x11);  // stands for the RAW data around the previews
    append(raw, small);
    // Beyond the part of the file read for the file's own orientation.
    append(raw, Bytes(70000, 0x22));
    append(raw, big);
    append(raw, Bytes(64, 0x33));
    auto path = home.root() / "shot.nef";
    testing::write_file(path, as_text(raw));

    auto got = find_embedded_preview(path.string(), 300, false);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)->width(), 300u);  // orientation 6 of the preview's own EXIF
    EXPECT_EQ((*got)->height(), 400u);
    EXPECT_NEAR((*got)->row(10)[0], 250, 8);

    got = find_embedded_preview(path.string(), 100, false);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)->width(), 160u);
    EXPECT_EQ(find_embedded_preview(path.string(), 2000, false), std::nullopt);
    got = find_embedded_preview(path.string(), 2000, true);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)->height(), 400u);
    EXPECT_EQ(find_embedded_preview((home.root() / "missing.nef").string(), 100, true),
              std::nullopt);
}

TEST(EmbeddedPreview, PreviewWithANestedThumbnailDecodesAtTheLaterEnd) {
    testing::TempHome home;
    auto thumb = real_jpeg(home, 120, 90, 30);
    auto preview = with_segment(real_jpeg(home, 240, 180, 200), 0xE2, thumb);
    Bytes raw(100, 0x00);
    append(raw, preview);
    auto path = home.root() / "nested.arw";
    testing::write_file(path, as_text(raw));
    auto got = find_embedded_preview(path.string(), 200, false);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)->width(), 240u);
    EXPECT_NEAR((*got)->row(10)[0], 200, 8);
}

TEST(EmbeddedPreview, LargeFilesAreScannedAtBothEnds) {
    testing::TempHome home;
    auto jpeg = real_jpeg(home, 200, 100, 120);
    // The preview lies past the first 4 MiB, in the last 2 MiB of a 6 MiB file.
    Bytes raw(6u << 20, 0x00);
    std::copy(jpeg.begin(), jpeg.end(),
              raw.end() - static_cast<std::ptrdiff_t>(jpeg.size()) - 1000);
    auto path = home.root() / "big.cr2";
    testing::write_file(path, as_text(raw));
    auto got = find_embedded_preview(path.string(), 0, false);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)->width(), 200u);
}

}  // namespace
}  // namespace vistelo

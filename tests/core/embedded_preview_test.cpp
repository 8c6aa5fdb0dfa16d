#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/src/embedded_preview.h"

namespace vistelo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The marker skeleton of a JPEG: start, an APP segment, a frame header of the given size, the
// scan marker and the end marker; enough for the scan, not for a decoder.
Bytes jpeg_skeleton(std::uint16_t w, std::uint16_t h, std::size_t body = 16) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x06, 'E', 'x', 'i', 'f'};
    Bytes sof = {0xFF, 0xC0, 0x00, 0x11, 0x08, std::uint8_t(h >> 8), std::uint8_t(h), std::uint8_t(w >> 8),
                 std::uint8_t(w), 0x03, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
    b.insert(b.end(), sof.begin(), sof.end());
    b.insert(b.end(), {0xFF, 0xDA});
    b.insert(b.end(), body, 0x55);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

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
        {1024, false, 1}, {0, false, 0},     {160, false, 0},   {161, false, 1},
        {2000, false, {}}, {2000, true, 2},  // largest, the last of equal areas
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

}  // namespace
}  // namespace vistelo

// The fitted picture's pixels: the same place the page's layout gives it.
#include <gtest/gtest.h>

#include <array>

#include "shell/picture_fit.h"

namespace vistelo {
namespace {

// Checks fit_picture against a table of boxes and picture sizes, then against inputs that leave
// nothing to draw. Box values are in page units, which scale multiplies, while w and h are the
// picture's own pixels and want is in screen pixels.
struct FitCase {
    const char* what;
    double box_x, box_y, box_w, box_h;
    std::uint32_t w, h;
    double scale;
    PixelRect want;
};

TEST(PictureFit, CapsByTheBoxAndByOnePixelPerScreenPixelAndCentres) {
    // The expected sizes follow from rounding the edges, not the lengths. In the first case the
    // edges 54.41 and 849.59 become 54 and 850, so the width is 796 although the picture is 795.19
    // wide. In the last, top 86.67 and bottom 753.33 become 87 and 753, so the height is 666, not
    // 667.
    const FitCase cases[] = {
        // As the page lays out a 2048 × 1365 preview: at 54.40625, 112, 795.1875 wide.
        {"wide picture in a wide box: the height limits",
         12,
         112,
         880,
         530,
         2048,
         1365,
         1,
         {54, 112, 796, 530}},
        {"tall picture: the height limits, centred across",
         0,
         0,
         1000,
         500,
         1000,
         2000,
         1,
         {375, 0, 250, 500}},
        {"very wide picture: the width limits, centred down",
         0,
         0,
         1000,
         500,
         4000,
         1000,
         1,
         {0, 125, 1000, 250}},
        {"small picture is never enlarged", 10, 20, 800, 600, 200, 100, 1, {310, 270, 200, 100}},
        {"odd leftover: half a pixel rounds", 0, 0, 101, 100, 100, 100, 1, {1, 0, 100, 100}},
        {"scale 2: the box counts twice, the picture its own pixels",
         0,
         0,
         500,
         400,
         400,
         200,
         2,
         {300, 300, 400, 200}},
        {"scale 2, a large picture fills the box in screen pixels",
         10,
         10,
         500,
         400,
         3000,
         2000,
         2,
         {20, 87, 1000, 666}},
    };
    for (const auto& c : cases) {
        PixelRect r = fit_picture(c.box_x, c.box_y, c.box_w, c.box_h, c.w, c.h, c.scale);
        EXPECT_EQ((std::array{r.x, r.y, r.width, r.height}),
                  (std::array{c.want.x, c.want.y, c.want.width, c.want.height}))
            << c.what;
    }
}

// One bad input per call: zero box width, negative box height, zero picture width, zero scale. The
// product is 0 as soon as either side is, so the position stays unchecked.
TEST(PictureFit, EmptyWhenThereIsNothingToFit) {
    for (auto r : {fit_picture(0, 0, 0, 100, 10, 10, 1), fit_picture(0, 0, 100, -1, 10, 10, 1),
                   fit_picture(0, 0, 100, 100, 0, 10, 1), fit_picture(0, 0, 100, 100, 10, 10, 0)})
        EXPECT_EQ(r.width * r.height, 0);
}

}  // namespace
}  // namespace vistelo

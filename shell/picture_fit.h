// Where the viewer's page lays out a fitted picture, for the shell to paint the same picture at
// the same pixels before the page runs. Pure arithmetic, no display needed.
#pragma once

#include <cstdint>

namespace vistelo {

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The picture (`width` × `height` pixels) fitted into the box (logical pixels) as the page's
// layout does it: its size is capped by the box and by one picture pixel per screen pixel, the
// aspect ratio is kept, it is centred, and the edges are snapped to screen pixels. `scale` is
// screen pixels per logical pixel. Empty when the box or the picture is.
PixelRect fit_picture(double box_x, double box_y, double box_width, double box_height,
                      std::uint32_t width, std::uint32_t height, double scale);

}  // namespace vistelo

#include "shell/picture_fit.h"

#include <algorithm>
#include <cmath>

namespace vistelo {

namespace {

// The layout counts in sixty-fourths of a pixel, truncating.
double layout_units(double v) { return std::floor(v * 64.0) / 64.0; }

int snap(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

PixelRect fit_picture(double box_x, double box_y, double box_width, double box_height,
                      std::uint32_t width, std::uint32_t height, double scale) {
    if (!(box_width > 0) || !(box_height > 0) || width == 0 || height == 0 || !(scale > 0))
        return {};
    // Its intrinsic size counts one picture pixel per logical pixel; the caps are the box and the
    // picture's size in screen pixels.
    const double w0 = width, h0 = height;
    const double max_w = std::min(layout_units(box_width), layout_units(w0 / scale));
    const double max_h = std::min(layout_units(box_height), layout_units(h0 / scale));
    double w = w0, h = h0;
    if (w0 > max_w && h0 > max_h) {
        if (max_w / w0 <= max_h / h0) {
            w = max_w;
            h = layout_units(max_w * h0 / w0);
        } else {
            w = layout_units(max_h * w0 / h0);
            h = max_h;
        }
    } else if (w0 > max_w) {
        w = max_w;
        h = layout_units(max_w * h0 / w0);
    } else if (h0 > max_h) {
        w = layout_units(max_h * w0 / h0);
        h = max_h;
    }
    const double x = box_x + layout_units((box_width - w) / 2);
    const double y = box_y + layout_units((box_height - h) / 2);
    PixelRect r;
    r.x = snap(x * scale);
    r.y = snap(y * scale);
    r.width = snap((x + w) * scale) - r.x;
    r.height = snap((y + h) * scale) - r.y;
    return r;
}

}  // namespace vistelo

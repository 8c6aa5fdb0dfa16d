// The picture a window paints by itself above its page while the page starts: decoded on any
// thread, drawn on the main thread at the place the page's viewer will show it, passing every
// input through to the page beneath.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "shell/window.h"

namespace vistelo::gtk {

// A monitor's place, size, work area and scale, in physical pixels.
Monitor describe_monitor(GdkMonitor* monitor);

// A decoded, upright picture, ready to draw.
using PictureSurface = std::shared_ptr<cairo_surface_t>;

// The decoded pixels and the picture's own upright size, which a reduced decode is drawn at.
struct DecodedPicture {
    PictureSurface surface;
    int width = 0, height = 0;
};

// Any thread. Decodes `path` and turns it upright by its orientation tag. With `long_edge`, a
// JPEG is decoded at the smallest of its cheap reduced sizes (1/2, 1/4, 1/8) whose longer side is
// still at least that long.
Result<DecodedPicture> decode_first_picture(const std::string& path, int long_edge = 0);

class FirstPictureLayer {
  public:
    // What the layer hides: the whole window (the launch, with nothing of the page shown yet),
    // or only the box the picture is fitted in (a step, with the page's chrome around it).
    enum class Cover { window, box };

    // Main thread. Adds the layer above everything else in `overlay`.
    FirstPictureLayer(GtkOverlay* overlay, DecodedPicture picture, const FirstPicture& spec,
                      Cover cover = Cover::window);
    // Main thread. Runs `painted` once, after the layer's first paint.
    void on_first_paint(std::function<void()> painted);
    ~FirstPictureLayer();
    FirstPictureLayer(const FirstPictureLayer&) = delete;
    FirstPictureLayer& operator=(const FirstPictureLayer&) = delete;

  private:
    static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);

    // The picture at the size it was last drawn at, made once for the paints that follow.
    cairo_surface_t* sized(int width, int height);

    GtkWidget* area_ = nullptr;
    std::function<void()> painted_;
    DecodedPicture picture_;
    PictureSurface sized_;
    FirstPicture spec_;
    double origin_x_ = 0, origin_y_ = 0;  // the layer's place in the window, logical pixels
};

// A toplevel that the program's entry built and showed, with the launch picture painted, before
// the shell existed. The shell's window of the same label takes it over instead of building one.
struct EarlyWindow {
    std::string label;
    GtkWindow* window = nullptr;  // realised and shown; the overlay is its child
    GtkOverlay* overlay = nullptr;
    std::unique_ptr<FirstPictureLayer> picture;
};

// Main thread.
void keep_early_window(std::unique_ptr<EarlyWindow> window);
std::unique_ptr<EarlyWindow> take_early_window(const std::string& label);

}  // namespace vistelo::gtk

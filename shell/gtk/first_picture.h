// The picture a window paints by itself above its page while the page starts: decoded on any
// thread, drawn on the main thread at the place the page's viewer will show it, passing every
// input through to the page beneath.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "base/result.h"
#include "shell/window.h"

namespace vistelo::gtk {

// A decoded, upright picture, ready to draw.
using PictureSurface = std::shared_ptr<cairo_surface_t>;

// Any thread. Decodes `path` and turns it upright by its orientation tag.
Result<PictureSurface> decode_first_picture(const std::string& path);

class FirstPictureLayer {
  public:
    // Main thread. Adds the layer above everything else in `overlay`.
    FirstPictureLayer(GtkOverlay* overlay, PictureSurface picture, const FirstPicture& spec);
    ~FirstPictureLayer();
    FirstPictureLayer(const FirstPictureLayer&) = delete;
    FirstPictureLayer& operator=(const FirstPictureLayer&) = delete;

  private:
    static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);

    GtkWidget* area_ = nullptr;
    PictureSurface picture_;
    FirstPicture spec_;
};

}  // namespace vistelo::gtk

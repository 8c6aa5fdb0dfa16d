// The handles along the borders and corners of a frameless window: pressed, they start the
// window manager's resize from that edge.
#pragma once

#include <gtk/gtk.h>

#include <vector>

namespace vistelo::gtk {

class ResizeEdges {
  public:
    // Main thread. Lays the handles over the window's content.
    explicit ResizeEdges(GtkOverlay* overlay);

    // Shown while the window may be resized by hand (not maximized, not fullscreen).
    void set_active(bool on);

  private:
    std::vector<GtkWidget*> edges_;  // owned by the overlay
};

}  // namespace vistelo::gtk

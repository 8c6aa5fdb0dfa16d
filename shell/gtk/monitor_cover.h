// A window that lies over one whole monitor above every other window (the capture overlay): the
// window manager never manages it, so it gets no frame, no placement of its own and no taskbar
// entry, and it takes the keyboard focus itself, since no window manager gives an unmanaged
// window the focus.
#pragma once

#include <gtk/gtk.h>

namespace vistelo::gtk {

class MonitorCover {
  public:
    // Main thread. `window` is realised and override-redirect; `content` takes the keys.
    MonitorCover(GtkWindow* window, GtkWidget* content) : window_(window), content_(content) {}

    // The monitor that holds the point (logical pixels), else the primary one.
    static GdkRectangle monitor_at(GtkWindow* window, int x, int y);

    // Lays the window exactly over `area` (logical), raises it and gives it the keyboard focus.
    void show_over(const GdkRectangle& area);
    // Gives the shown window the keyboard focus again.
    void take_focus();

  private:
    GtkWindow* window_;
    GtkWidget* content_;
};

}  // namespace vistelo::gtk

#include "platform/x11_force_show.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include "platform/x11_own_display.h"

namespace vistelo::platform {

bool force_show_x11_window(std::uint64_t window) {
    if (window == 0) return false;
    // A window that is already gone gives an error on our connection, which is no fault of ours.
    auto own = lock_own_display();
    Display* dpy = own.display;
    if (!dpy) return false;
    const Window w = static_cast<Window>(window);
    int event_base = 0, error_base = 0;
    if (XShapeQueryExtension(dpy, &event_base, &error_base)) {
        XShapeCombineMask(dpy, w, ShapeBounding, 0, 0, None, ShapeSet);
        XShapeCombineMask(dpy, w, ShapeInput, 0, 0, None, ShapeSet);
    }
    XMapRaised(dpy, w);
    XRaiseWindow(dpy, w);
    XSync(dpy, False);
    take_own_display_error();
    return true;
}

}  // namespace vistelo::platform

/*
 * Reads the pointer, the active window and the managed windows from properties and geometry on the
 * X server, over the display lock_own_display gives. The property helpers turn a missing or
 * differently typed value into an empty result, so callers need no error path for it. windows()
 * takes the ids from the root window, then merges frame, title, class and state into one
 * DesktopWindow per id that still answers. Without a display, pointer() reports an error, while
 * active_window() gives 0 and windows() an empty list.
 */
#include "platform/desktop_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/x11_own_display.h"

namespace vistelo::platform {

namespace {

// A property of 32-bit items (longs in Xlib's answer), empty when absent.
std::vector<unsigned long> long_property(Display* dpy, ::Window w, const char* name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    // Xlib returns 32-bit items as longs, 8 bytes each on 64-bit Linux, hence the cast below. The
    // length limit counts 4-byte units, so 1 << 20 allows 4 MiB. A property of another type gives
    // a count of 0 and so an empty vector.
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1L << 20, False, type, &actual,
                           &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        out.assign(items, items + count);
    }
    if (data) XFree(data);
    return out;
}

// The title as UTF-8: _NET_WM_NAME first, up to 1024 four-byte units (4096 bytes), then the older
// WM_NAME converted from its own encoding. Empty when neither can be read.
std::string text_property(Display* dpy, ::Window w) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 1024, False, utf8,
                           &actual, &format, &count, &after, &data) == Success &&
        data && format == 8)
        out.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    if (!out.empty()) return out;
    XTextProperty prop{};
    if (XGetWMName(dpy, w, &prop) && prop.value) {
        char** list = nullptr;
        int n = 0;
        // Negative results are failures; a positive one counts characters that could not be
        // converted, and the list is still usable.
        if (Xutf8TextPropertyToTextList(dpy, &prop, &list, &n) >= Success && list && n > 0)
            out = list[0];
        if (list) XFreeStringList(list);
        XFree(prop.value);
    }
    return out;
}

// Looks the atom up without creating it: a name the server has never interned cannot be in the
// list, so None means no.
bool has_atom(const std::vector<unsigned long>& atoms, Display* dpy, const char* name) {
    const Atom a = XInternAtom(dpy, name, True);
    return a != None && std::find(atoms.begin(), atoms.end(), a) != atoms.end();
}

constexpr const char* kAuxiliaryTypes[] = {
    "_NET_WM_WINDOW_TYPE_DESKTOP",      "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",      "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY",      "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",   "_NET_WM_WINDOW_TYPE_TOOLTIP",
};

class X11Desktop : public Desktop {
  public:
    Result<ScreenPoint> pointer() override {
        auto own = lock_own_display();
        if (!own.display) return fail("无法连接 X 服务器");
        ::Window root_back = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(own.display, DefaultRootWindow(own.display), &root_back, &child, &x, &y,
                           &wx, &wy, &mask))
            return fail("读取鼠标位置失败: 指针不在本屏幕上");
        return ScreenPoint{x, y};
    }

    Result<std::vector<MonitorRect>> monitors() override { return list_monitors(); }

    std::uint64_t active_window() override {
        auto own = lock_own_display();
        if (!own.display) return 0;
        auto active = long_property(own.display, DefaultRootWindow(own.display),
                                    "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return active.empty() ? 0 : active[0];
    }

    std::vector<DesktopWindow> windows() override {
        auto own = lock_own_display();
        Display* dpy = own.display;
        std::vector<DesktopWindow> out;
        if (!dpy) return out;
        const ::Window root = DefaultRootWindow(dpy);
        // The stacking list runs bottom to top, so the reverse walk below starts at the topmost
        // window. _NET_CLIENT_LIST is ordered by first mapping, so reversed it starts at the
        // newest.
        auto ids = long_property(dpy, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
        if (ids.empty()) ids = long_property(dpy, root, "_NET_CLIENT_LIST", XA_WINDOW);
        // A window may go away while it is read: the errors this gives are dropped.
        take_own_display_error();
        for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
            const ::Window w = *it;
            XWindowAttributes attrs{};
            if (!XGetWindowAttributes(dpy, w, &attrs)) continue;
            int x = 0, y = 0;
            ::Window child = 0;
            // attrs.x and attrs.y are relative to the parent, often the window manager's frame, so
            // the client's origin is translated to root coordinates.
            if (!XTranslateCoordinates(dpy, w, root, 0, 0, &x, &y, &child)) continue;
            DesktopWindow d;
            d.id = w;
            // The frame the window manager draws is part of what the user sees of the window.
            auto extents = long_property(dpy, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
            // The order is left, right, top, bottom. An 800x600 client at (100, 130) with extents
            // 1, 1, 30, 1 gives left 99, top 100, right 901, bottom 731; without extents the
            // client area stands alone.
            const long left = extents.size() == 4 ? long(extents[0]) : 0;
            const long right = extents.size() == 4 ? long(extents[1]) : 0;
            const long top = extents.size() == 4 ? long(extents[2]) : 0;
            const long bottom = extents.size() == 4 ? long(extents[3]) : 0;
            d.left = static_cast<std::int32_t>(x - left);
            d.top = static_cast<std::int32_t>(y - top);
            d.right = static_cast<std::int32_t>(x + attrs.width + right);
            d.bottom = static_cast<std::int32_t>(y + attrs.height + bottom);
            d.title = text_property(dpy, w);
            XClassHint hint{};
            if (XGetClassHint(dpy, w, &hint)) {
                if (hint.res_class) d.wm_class = hint.res_class;
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
            }
            d.viewable = attrs.map_state == IsViewable;
            auto state = long_property(dpy, w, "_NET_WM_STATE", XA_ATOM);
            d.minimized = has_atom(state, dpy, "_NET_WM_STATE_HIDDEN");
            auto types = long_property(dpy, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
            // A window may list several types and one match is enough; without the property it
            // counts as an ordinary window.
            d.auxiliary = std::any_of(std::begin(kAuxiliaryTypes), std::end(kAuxiliaryTypes),
                                      [&](const char* t) { return has_atom(types, dpy, t); });
            out.push_back(std::move(d));
        }
        // Waits until the server has handled our requests, so that errors from vanished windows
        // arrive now and are not left for a later user of the connection.
        XSync(dpy, False);
        take_own_display_error();
        return out;
    }
};

}  // namespace

std::shared_ptr<Desktop> make_x11_desktop() { return std::make_shared<X11Desktop>(); }

}  // namespace vistelo::platform

// The application's view of one window of the desktop shell. The GTK implementation lives in
// shell/gtk/; tests use fakes from tests/fakes/.
//
// Every operation may be called from any thread: the GTK implementation runs it on the main
// thread (inline when already there). A setter called from another thread is posted and returns
// at once; a query waits for the main thread's answer. Errors are short texts for the log; most
// callers ignore them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vistelo {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Whether a size or position is in logical pixels (the page's CSS pixels at zoom 1) or in
// physical pixels of the screen (logical × scale factor).
enum class Unit { logical, physical };

struct Position {
    std::int32_t x = 0, y = 0;
};

struct Size {
    std::uint32_t width = 0, height = 0;
};

// One monitor in physical pixels of the virtual screen.
struct Monitor {
    std::string name;   // connector or model name; may be empty
    Position position;  // top-left corner
    Size size;
    Position work_position;  // the area left for windows (without panels and docks)
    Size work_size;
    double scale_factor = 1.0;
    bool primary = false;
};

// The picture a window paints by itself while its page is still starting: `path` is a picture
// file, drawn fitted (never enlarged beyond one image pixel per screen pixel) and centred in the
// box left by the insets (logical pixels from the window's edges), on `background`.
struct FirstPicture {
    std::string path;
    Rgba background;
    double top = 0, right = 0, bottom = 0, left = 0;
    // The size the page's viewer fits, when it is not that of the picture drawn (a reduced
    // decode of the file itself); 0 for the picture's own.
    std::uint32_t fit_width = 0, fit_height = 0;
    // When set, that size for the box (screen pixels) the picture is fitted into, as the page
    // sizes its display picture for its box; it takes the place of fit_width x fit_height.
    std::function<Size(Size box)> fit_for_box;
    // Rectangles as {x, y, width, height} in logical pixels from the window's origin. When set,
    // the page's picture this one replaces: only it and this picture's place are painted over.
    std::optional<std::array<double, 4>> replaces;
    // What of the page stays uncovered all the same (its buttons over the picture).
    std::vector<std::array<double, 4>> uncovered;
};

// The neighbour a window paints by itself the moment the key that steps to it goes down, before
// its page has drawn the step; the box's insets are those of the viewer's frame.
struct PagingPicture {
    std::string key;
    FirstPicture picture;
};

class Window {
  public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;

    // Visibility. A window created hidden is mapped off-screen so its page can paint; it counts as
    // not visible until show() moves it into place.
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual bool is_visible() const = 0;
    // Shows, de-iconifies and raises the window and gives it the keyboard focus.
    virtual Result<void> set_focus() = 0;

    virtual Result<void> minimize() = 0;
    virtual Result<void> unminimize() = 0;
    virtual bool is_minimized() const = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<void> unmaximize() = 0;
    virtual bool is_maximized() const = 0;
    virtual Result<void> set_fullscreen(bool on) = 0;
    virtual bool is_fullscreen() const = 0;
    virtual Result<void> set_always_on_top(bool on) = 0;
    virtual bool is_always_on_top() const = 0;
    virtual Result<void> set_resizable(bool on) = 0;
    virtual bool is_resizable() const = 0;

    // Geometry. Outer = with the frame (the same as inner for our frameless windows).
    virtual Result<Position> outer_position() const = 0;  // physical
    virtual Result<Position> inner_position() const = 0;  // physical
    virtual Result<Size> outer_size() const = 0;          // physical
    virtual Result<Size> inner_size() const = 0;          // physical
    virtual double scale_factor() const = 0;
    virtual Result<void> set_size(Size size, Unit unit) = 0;
    virtual Result<void> set_position(Position position, Unit unit) = 0;
    // No value: no minimum.
    virtual Result<void> set_min_size(std::optional<Size> size, Unit unit) = 0;
    virtual Result<void> center() = 0;

    // Monitors, in the system's order, and the one the window is mostly on.
    virtual std::vector<Monitor> available_monitors() const = 0;
    virtual std::optional<Monitor> primary_monitor() const = 0;
    virtual std::optional<Monitor> current_monitor() const = 0;

    virtual Result<void> set_title(const std::string& title) = 0;
    virtual std::string title() const = 0;
    // Background of the window and of its web view.
    virtual void set_background_color(Rgba color) = 0;

    // Asks the window to close as the user's close button would: the window-event handler sees a
    // close request and may keep the window.
    virtual Result<void> close() = 0;
    // Destroys the window without asking.
    virtual Result<void> destroy() = 0;

    // The X11 window id of the toplevel; 0 before it is realised.
    virtual std::uint64_t native_handle() const = 0;

    // Reloads the page.
    virtual Result<void> reload() = 0;
    // The web view while the window sits hidden in the tray. WebKitGTK throttles a hidden view by
    // itself, so suspending only reports success (on the main thread, after the call returns).
    virtual Result<void> set_webview_visible(bool visible) = 0;
    virtual Result<void> try_suspend_webview(std::function<void(bool suspended)> done) = 0;
    virtual Result<void> resume_webview() = 0;

    // Decodes the picture on the calling thread, then reveals the window with it painted above
    // the page. Fails (and shows nothing) when the file does not decode or the page has already
    // taken over.
    virtual Result<void> show_first_picture(const FirstPicture&) {
        return fail("this window paints no picture of its own");
    }
    // The page shows the picture now: the window's own picture goes, for good.
    virtual void end_first_picture() {}

    // Paging ahead. The page's calls carry increasing serials and may arrive out of order: only a
    // call newer than every one before it arms or disarms, and it disarms at once. Arming then
    // decodes `picture` on the calling thread; from then on, the first press of `key` (a DOM key
    // name: "ArrowRight", "ArrowLeft") without modifiers paints it above the page at once and
    // reports `paging_painted` with the serial. `painted` set: the page shows its step for that
    // serial, and that picture goes; the call arms nothing and disarms nothing.
    virtual Result<void> update_paging(std::uint64_t serial, std::optional<PagingPicture> picture,
                                       std::optional<std::uint64_t> painted) {
        (void)serial, (void)picture, (void)painted;
        return {};
    }
};

// The windows of the program by label ("main", later "capture" and "toast").
class Windows {
  public:
    virtual ~Windows() = default;
    virtual Window* find(const std::string& label) = 0;
};

}  // namespace vistelo

// One capture from the key press to its file, as the overlay window sees it: what a capture
// hands the overlay (its frozen frame, the monitor it covers, the windows it showed) and the
// commands the overlay's page answers with.
//
// The flow: a capture thread copies the monitor under the pointer. "full" (and "window" with an
// active window found) saves at once; "region", "ocr" and "window" without one freeze the
// picture into a PNG in the private runtime folder, store it as the pending capture and open the
// overlay window "capture" over that monitor, hidden. The page then runs, in this order:
//
//   capture_overlay_info            -> {img, width, height, edit, mode} (keys in this order)
//                                      img: the frozen frame's absolute path, to be loaded
//                                      through the asset scheme (convertFileSrc); width and
//                                      height: its size in pixels, the monitor's physical size;
//                                      fails with "没有进行中的区域选择" when nothing is pending.
//   capture_overlay_ready           -> null; shows the overlay, focuses and raises it. Called
//                                      once the frozen image has painted (without a call the
//                                      window is shown anyway after 1.2 s).
//   capture_window_rect_at {x, y}   -> null or {x, y, w, h, title}: the topmost eligible window
//                                      under the frame point (x, y), its visible frame relative
//                                      to the frame origin, not cut to the monitor. The list
//                                      comes from the moment of the copy, so it matches the
//                                      frozen picture (the overlay is never in it).
//   capture_commit {x, y, width, height}
//                                   -> {path, width, height}: the frame rectangle (frame pixels)
//                                      cut to the frame and saved; the back end closes the
//                                      overlay, on failure too (the reply is then the message).
//   capture_ocr_commit {x, y, width, height}
//                                   -> the recognised text, lines joined by "\n" (maybe empty);
//                                      the overlay stays open: the page copies the text and then
//                                      calls capture_cancel.
//   capture_cancel                  -> null; closes the overlay and drops the pending capture.
//
// All numbers are JSON numbers (frame pixels, 64-bit floats); every command but the two commits
// is synchronous. The overlay window's client area is exactly the monitor (physical pixels), so
// the page maps CSS pixels to frame pixels with the one ratio width ÷ client width.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/screen_grab.h"

namespace vistelo {

class Context;

// A top-level window as the capture saw it, in physical pixels of the virtual screen: its
// visible frame (the decoration the window manager draws included, right and bottom
// exclusive) and its title (at most 60 characters).
struct CaptureWindow {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::string title;
};

// The capture waiting in the overlay for the user's selection; at most one at a time.
struct PendingCapture {
    std::filesystem::path frozen_path;  // the frozen frame, a PNG in the private runtime folder
    std::string mode;                   // "region", "window" or "ocr"
    MonitorRect monitor;                // the frame's origin and size: frame pixel (0, 0) is
                                        // the screen point (monitor.x, monitor.y)
    bool edit = false;                  // the saved result opens in the editor
    bool hid_main = false;              // the main window was hidden for this capture
    // The eligible windows at the moment of the copy, topmost first.
    std::vector<CaptureWindow> windows;
};

// The overlay window "capture" as the capture flow drives it. The application's version builds
// it through AppShell::create_window (page "capture.html", title "选取区域", no frame, not
// resizable, always on top, no taskbar entry, created hidden, moved and sized to the monitor in
// physical pixels); a shell may register its own in the Context.
class CaptureOverlay {
  public:
    virtual ~CaptureOverlay() = default;
    // Closes an overlay that is still open, then builds a new one over `monitor`, hidden; the
    // page inside asks for the pending capture itself. Fails with the shell's text.
    virtual Result<void> open(const MonitorRect& monitor) = 0;
    // Shows it, gives it the keyboard focus and raises it. Nothing when there is none.
    virtual void reveal() = 0;
    // Whether it exists and is shown.
    virtual bool visible() = 0;
    // Closes it when it exists.
    virtual void close() = 0;
    // Main thread, while no capture runs: builds the next overlay ahead, hidden, so that the
    // first capture need not wait for its page either. Nothing for an overlay built on demand.
    virtual void prepare() {}
};

// A copy of the pending capture, or none.
std::optional<PendingCapture> pending_capture(Context& ctx);

// The window answer of capture_window_rect_at for the frame point (x, y) of `pending`: the
// first of its windows (topmost first) whose frame holds the point and is at least 48 × 32.
std::optional<CaptureWindow> capture_window_at(const PendingCapture& pending, double x, double y);

// Ends the overlay: forgets the pending capture and deletes its frozen frame, shows the main
// window (with `focus`; without it only when the capture had hidden it) and closes the window.
void close_capture_overlay(Context& ctx, bool focus);

}  // namespace vistelo

// One capture from its trigger to its result: the hide test, the window pick, the monitor
// copy, the frozen frame for the overlay, the guard that brings a hidden main window back when
// the chain hangs, and the finishing step that saves, copies or opens the picture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/src/decoded_image.h"
#include "platform/desktop_windows.h"
#include "src/capture/capture_session.h"

namespace vistelo {

class Context;

// Minimum size of a window a capture picks.
inline constexpr std::int32_t kMinWindowWidth = 48, kMinWindowHeight = 32;

// Whether a window may be captured by itself: shown, not minimised, an application window and
// at least 48 × 32.
bool eligible_capture_window(const DesktopWindow& w);

// The monitor nearest to the point: the one holding it, else the one at the smallest distance;
// null for an empty list.
const MonitorRect* nearest_monitor(const std::vector<MonitorRect>& monitors, std::int32_t x,
                                   std::int32_t y);

// The window's frame cut to the monitor nearest its centre; a side that comes out below 1 is 0.
CaptureWindow clip_to_monitor(const CaptureWindow& w, const std::vector<MonitorRect>& monitors);

// The window "window" mode captures: from the active window downward (topmost first), the first
// that is not one of `own` and is eligible, its frame cut to its monitor and not empty there.
// None when there is no active window or none qualifies.
std::optional<CaptureWindow> pick_capture_window(const std::vector<DesktopWindow>& windows,
                                                 std::uint64_t active,
                                                 const std::vector<std::uint64_t>& own,
                                                 const std::vector<MonitorRect>& monitors);

// The eligible windows but `own`, topmost first, frames not cut: the overlay's window list.
std::vector<CaptureWindow> overlay_windows(const std::vector<DesktopWindow>& windows,
                                           const std::vector<std::uint64_t>& own);

// An 8-bit RGBA picture of the copied pixels.
Result<DecodedImage> image_of(const ScreenPixels& pixels);

// The frame rectangle a commit selects, cut to a W × H frame: left and top held inside the
// frame, width and height at least 1 and at most what is left of the frame (a size that is not
// a number takes all that is left).
struct FrameCrop {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const FrameCrop&) const = default;
};
FrameCrop frame_crop(std::uint32_t W, std::uint32_t H, double x, double y, double width,
                     double height);

// Claims the single capture slot: false (and nothing changes) while another capture is copying
// the screen or building its overlay. A capture that finds an overlay open still starts: it
// replaces it.
bool begin_capture(Context& ctx);
void end_capture(Context& ctx);

// Starts one capture on a thread of its own with its guard thread, or does nothing (logged)
// when capture is switched off or another capture is still being taken.
void trigger_capture(Context& ctx, const std::string& mode, bool edit);

// The capture thread's body, run on the calling thread.
void run_capture(Context& ctx, const std::string& mode, bool edit);

// Saves the picture into the capture folder, then opens it in the editor (`edit`) or puts it on
// the clipboard and toasts; shows a main window hidden for the capture again.
Result<void> finish_capture(Context& ctx, const DecodedImage& image, bool edit, bool hid_main);

// Puts the saved picture on the clipboard with the saved file's bytes.
Result<void> copy_capture_to_clipboard(Context& ctx, const DecodedImage& image,
                                       const std::string& saved_path);

// The in-page toast of the main page: `capture-toast` {message, kind} to every page.
void show_capture_toast(Context& ctx, const std::string& message, const std::string& kind);

// Opens a saved capture in the viewer's edit mode, bringing the main window forward.
void open_capture_for_edit(Context& ctx, const std::string& path);

}  // namespace vistelo

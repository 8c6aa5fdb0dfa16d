/*
 * Runs a capture from the trigger to its result on a detached thread. trigger_capture claims the
 * single capture slot and starts run_capture, whose capture_steps hides the main window if needed
 * and copies the screen. The picture then either goes straight to finish_capture, which saves it
 * and opens it in the editor or copies it to the clipboard, or is frozen to a file and stored in
 * CaptureState for the overlay to select from. A second thread, capture_guard, brings the main
 * window back if building the overlay hangs. Both threads use the Context by reference, so it must
 * outlive them.
 */
#include "src/capture/capture_flow.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/logger.h"
#include "base/text.h"
#include "core/src/encode_image.h"
#include "platform/known_folders.h"
#include "platform/x11_force_show.h"
#include "shell/app_shell.h"
#include "src/capture.h"
#include "src/capture/capture_files.h"
#include "src/clipboard_image.h"
#include "src/context.h"
#include "src/launch_intent.h"
#include "src/main_window.h"
#include "src/settings/store.h"
#include "src/watchdog.h"

namespace vistelo {

namespace fs = std::filesystem;

namespace {

// How long the copy waits after a window was hidden or closed, so that it has left the screen
// before the pixels are read.
constexpr auto kAfterHide = std::chrono::milliseconds(140);
constexpr auto kOverlayFallback = std::chrono::milliseconds(1200);
constexpr std::uint64_t kGuardStuckSecs = 15;

const char* yes_no(bool b) { return b ? "true" : "false"; }

// Right and bottom are exclusive edges. One side is widened before subtracting, because the
// difference of two 32-bit coordinates may not fit in 32 bits.
std::int64_t width_of(const CaptureWindow& w) { return std::int64_t(w.right) - w.left; }
std::int64_t height_of(const CaptureWindow& w) { return std::int64_t(w.bottom) - w.top; }

CaptureWindow frame_of(const DesktopWindow& d) {
    return CaptureWindow{d.left, d.top, d.right, d.bottom, d.title};
}

bool is_own(const std::vector<std::uint64_t>& own, std::uint64_t id) {
    return std::find(own.begin(), own.end(), id) != own.end();
}

// Titles are cut to 60 characters (code points), never inside one.
std::string cut_title(const std::string& title) {
    std::size_t count = 0, i = 0;
    for (; i < title.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. The loop
        // stops on the first byte of the 61st character, so the cut falls just before it; a
        // shorter title runs to its end and stays whole.
        if ((static_cast<unsigned char>(title[i]) & 0xC0) == 0x80) continue;
        if (count++ == 60) break;
    }
    return title.substr(0, i);
}

// The native ids of this program's own capture windows, which a capture never picks.
std::vector<std::uint64_t> own_window_ids(Context& ctx) {
    std::vector<std::uint64_t> own;
    if (auto* windows = ctx.find<Windows>())
        for (const char* label : {"capture", "toast"})
            if (Window* w = windows->find(label))
                if (auto id = w->native_handle()) own.push_back(id);
    return own;
}

// Whether the main window is to be hidden before the copy: shown, not minimised and not the
// active window (a main window in front is part of what the user wants to capture).
bool hide_main_for_capture(Context& ctx, std::uint64_t active) {
    Window* main = main_window(ctx);
    if (!main || !main->is_visible() || main->is_minimized()) return false;
    const std::uint64_t handle = main->native_handle();
    // A handle of 0 on either side means the comparison tells nothing, and the window is then
    // hidden.
    if (handle != 0 && active != 0 && handle == active) return false;
    (void)main->hide();
    auto& dog = watchdog_state();
    // Tells the watchdog that the window is hidden on purpose and since when;
    // show_main_after_capture clears both again.
    dog.hidden_for_capture = true;
    dog.hidden_since = now_secs();
    return true;
}

// Writes the frozen frame as PNG into the private runtime folder under a name of this process:
// written whole under a temporary name first, so the overlay never reads half a picture.
Result<fs::path> write_frozen_frame(const DecodedImage& image) {
    const fs::path dir = platform::runtime_dir();
    // The name is the same for each capture of this process, so a new frame replaces the previous
    // one instead of piling up files.
    const fs::path path = dir / ("vistelo_capture_" + std::to_string(getpid()) + ".png");
    if (dir.empty())
        return fail(format_text("写临时冻结帧失败 {}: {}", path.string(), "没有私有临时目录"));
    const fs::path temp = dir / ("vistelo_capture_" + std::to_string(getpid()) + ".png.part");
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out)
        return fail(format_text("写临时冻结帧失败 {}: {}", path.string(), std::strerror(errno)));
    // The stream writes through this buffer until fclose, so the vector must not be destroyed or
    // resized before that.
    std::vector<char> buffer(8192);
    std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
    auto encoded = encode_image_stream(image, ImageFormat::Png, out, 92);
    // The last part of the picture is written only here, so a failed close counts as a failed
    // write.
    const bool closed = std::fclose(out) == 0;
    std::error_code ec;
    if (!encoded || !closed) {
        fs::remove(temp, ec);
        return fail(format_text("写临时冻结帧失败 {}: {}", path.string(),
                                encoded ? std::string("写入失败") : encoded.error()));
    }
    // Both names are in one folder, so the rename swaps the finished picture in as a whole, over
    // an older frame if there is one.
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        return fail(format_text("写临时冻结帧失败 {}: {}", path.string(), ec.message()));
    }
    return path;
}

void overlay_show_fallback(Context& ctx) {
    std::this_thread::sleep_for(kOverlayFallback);
    auto* overlay = ctx.find<CaptureOverlay>();
    // Reveals the overlay if it has not shown itself within the delay. A capture that was
    // cancelled or finished meanwhile is no longer pending, and its overlay stays hidden.
    if (overlay && !overlay->visible() && pending_capture(ctx)) overlay->reveal();
}

// Polls every 5 seconds for at most a minute. If the pending time is stored 1 second after the
// guard starts, the polls find ages of 4, 9, 14 and 19 seconds, and the fourth is the first to
// reach the limit of 15.
void capture_guard(Context& ctx) {
    auto* state = ctx.find<CaptureState>();
    if (!state) return;
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const std::uint64_t since = state->pending_since;
        // With nothing pending or the overlay built there is no hang to watch for, so an ordinary
        // capture ends the guard at its first poll.
        if (since == 0 || state->overlay_built) return;
        const std::uint64_t now = now_secs();
        // The times are unsigned, so a clock set back would wrap to a huge age; it counts as 0
        // instead.
        if ((now > since ? now - since : 0) >= kGuardStuckSecs) {
            state->pending_since = 0;
            log_error("capture",
                      format_text("主窗已隐藏 {}s 且覆盖窗没建出来（截屏链路卡死），强制亮回主窗",
                                  kGuardStuckSecs));
            if (auto handle = main_window_state(ctx).main_hwnd.load())
                (void)platform::force_show_x11_window(handle);
            return;
        }
    }
}

// The steps of a capture up to its result; a message ends it.
Result<void> capture_steps(Context& ctx, const std::string& mode, bool edit) {
    auto* desktop = ctx.find<Desktop>();
    auto* grabber = ctx.find<ScreenGrabber>();
    if (!desktop || !grabber) return fail("无法读取屏幕");

    // An overlay still open would be in the new picture: it goes first.
    bool replaced_overlay = false;
    if (auto* overlay = ctx.find<CaptureOverlay>(); overlay && overlay->visible()) {
        overlay->close();
        replaced_overlay = true;
    }
    // Asked before the main window is hidden, because hide_main_for_capture needs to know whether
    // that window is the active one.
    std::uint64_t active = desktop->active_window();
    bool hid_main = hide_main_for_capture(ctx, active);
    if (hid_main || replaced_overlay) std::this_thread::sleep_for(kAfterHide);
    if (replaced_overlay) {
        // The overlay may have been the active window: ask again now that it is gone.
        active = desktop->active_window();
        // The replaced capture's hidden main window stays hidden for this one.
        if (auto old = pending_capture(ctx); old && old->hid_main) hid_main = true;
    }
    auto monitors = TRY(desktop->monitors());

    if (mode == "window") {
        const auto windows = desktop->windows();
        // Window mode needs no selection when a window can be picked. Otherwise it goes on below
        // like region mode, and the user chooses in the overlay.
        if (auto picked = pick_capture_window(windows, active, own_window_ids(ctx), monitors)) {
            const auto pixels = TRY(grabber->grab_screen_rect(
                picked->left, picked->top, static_cast<std::int32_t>(width_of(*picked)),
                static_cast<std::int32_t>(height_of(*picked))));
            const DecodedImage image = TRY(image_of(pixels));
            log_info("capture",
                     format_text("grab active window {}x{} at {},{} 「{}」 -> {}x{} (hid_main={})",
                                 width_of(*picked), height_of(*picked), picked->left, picked->top,
                                 cut_title(picked->title), image->width(), image->height(),
                                 yes_no(hid_main)));
            return finish_capture(ctx, image, edit, hid_main);
        }
        log_info("capture", "窗口档：拿不到激活窗口，退回覆盖窗选窗");
    }

    const ScreenPoint at = TRY(desktop->pointer());
    const MonitorRect* monitor = nearest_monitor(monitors, at.x, at.y);
    if (!monitor) return fail("找不到鼠标所在的显示器");
    const MonitorRect mon = *monitor;
    const auto pixels = TRY(grabber->grab_screen_rect(mon.x, mon.y, mon.width, mon.height));
    const DecodedImage image = TRY(image_of(pixels));
    log_info("capture",
             format_text("grab {}x{} -> {}x{} (mode={}, hid_main={})", mon.width, mon.height,
                         image->width(), image->height(), mode, yes_no(hid_main)));
    // Full screen needs no selection, and an unknown mode is treated the same way; the three named
    // modes go on to the overlay.
    if (mode != "region" && mode != "window" && mode != "ocr")
        return finish_capture(ctx, image, edit, hid_main);

    // The window list of this moment goes with the frozen picture it matches.
    auto windows = overlay_windows(desktop->windows(), own_window_ids(ctx));
    // Written before the shared state changes, so a failure here leaves the earlier pending
    // capture and its entry in place.
    const fs::path frozen = TRY(write_frozen_frame(image));
    auto* state = ctx.find<CaptureState>();
    if (!state) return fail("截屏状态缺失");
    {
        std::optional<PendingCapture> old;
        {
            std::lock_guard lock(state->mutex);
            old = std::exchange(state->pending, PendingCapture{frozen, mode, mon, edit, hid_main,
                                                               std::move(windows)});
        }
        std::error_code ec;
        // Frames of one process normally share a path. Deleting the old path without this
        // comparison would remove the frame just written.
        if (old && old->frozen_path != frozen) fs::remove(old->frozen_path, ec);
    }
    state->pending_since = now_secs();
    // Marks the stretch the guard watches: it acts only while this is false and pending_since is
    // set. If opening fails, run_capture resets both through show_main_after_capture.
    state->overlay_built = false;
    auto* overlay = ctx.find<CaptureOverlay>();
    if (!overlay) return fail("创建选取窗口失败: 没有桌面外壳");
    if (auto opened = overlay->open(mon); !opened)
        return fail(format_text("创建选取窗口失败: {}", opened.error()));
    std::thread([&ctx] { overlay_show_fallback(ctx); }).detach();
    state->overlay_built = true;
    return ok();
}

}  // namespace

bool eligible_capture_window(const DesktopWindow& w) {
    if (!w.viewable || w.minimized || w.auxiliary) return false;
    return std::int64_t(w.right) - w.left >= kMinWindowWidth &&
           std::int64_t(w.bottom) - w.top >= kMinWindowHeight;
}

const MonitorRect* nearest_monitor(const std::vector<MonitorRect>& monitors, std::int32_t x,
                                   std::int32_t y) {
    const MonitorRect* best = nullptr;
    std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
    for (const MonitorRect& m : monitors) {
        // The last pixel inside the monitor, not the edge after it. For a monitor at 0 with width
        // 1920 this is 1919, so x = 1920 is at distance 1 and belongs to a neighbour starting
        // there.
        const std::int64_t right = std::int64_t(m.x) + m.width - 1;
        const std::int64_t bottom = std::int64_t(m.y) + m.height - 1;
        const std::int64_t dx = x < m.x ? m.x - std::int64_t(x) : (x > right ? x - right : 0);
        const std::int64_t dy = y < m.y ? m.y - std::int64_t(y) : (y > bottom ? y - bottom : 0);
        const std::int64_t d = dx * dx + dy * dy;
        // Squared distances are enough for comparing. A point inside a monitor has distance 0, and
        // on a tie the earlier monitor in the list stays; an empty list answers null.
        if (d < best_distance) best = &m, best_distance = d;
    }
    return best;
}

CaptureWindow clip_to_monitor(const CaptureWindow& w, const std::vector<MonitorRect>& monitors) {
    // The centre decides which monitor a window belongs to. One from 1800 to 2400 across screens
    // meeting at 1920 has its centre at 2100, so it is cut to 1920 to 2400 on the right-hand one.
    const std::int64_t cx = w.left + width_of(w) / 2, cy = w.top + height_of(w) / 2;
    const MonitorRect* m =
        nearest_monitor(monitors, static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy));
    if (!m) return w;
    CaptureWindow out = w;
    out.left = std::max(w.left, m->x);
    out.top = std::max(w.top, m->y);
    out.right =
        static_cast<std::int32_t>(std::min<std::int64_t>(w.right, std::int64_t(m->x) + m->width));
    out.bottom =
        static_cast<std::int32_t>(std::min<std::int64_t>(w.bottom, std::int64_t(m->y) + m->height));
    // A window wholly outside the chosen monitor would get crossed edges. They collapse to size 0,
    // which pick_capture_window skips.
    if (out.right < out.left) out.right = out.left;
    if (out.bottom < out.top) out.bottom = out.top;
    return out;
}

std::optional<CaptureWindow> pick_capture_window(const std::vector<DesktopWindow>& windows,
                                                 std::uint64_t active,
                                                 const std::vector<std::uint64_t>& own,
                                                 const std::vector<MonitorRect>& monitors) {
    if (active == 0) return std::nullopt;
    // The search begins at the active window and goes on through the entries after it, so an own
    // or unsuitable active window yields to the next suitable one. Entries before it are not
    // considered, and an active id missing from the list gives no result.
    auto it = std::find_if(windows.begin(), windows.end(),
                           [&](const DesktopWindow& w) { return w.id == active; });
    for (; it != windows.end(); ++it) {
        if (is_own(own, it->id) || !eligible_capture_window(*it)) continue;
        CaptureWindow clipped = clip_to_monitor(frame_of(*it), monitors);
        if (width_of(clipped) == 0 || height_of(clipped) == 0) continue;
        return clipped;
    }
    return std::nullopt;
}

std::vector<CaptureWindow> overlay_windows(const std::vector<DesktopWindow>& windows,
                                           const std::vector<std::uint64_t>& own) {
    std::vector<CaptureWindow> out;
    for (const DesktopWindow& w : windows)
        if (!is_own(own, w.id) && eligible_capture_window(w)) {
            // Frames stay unclipped here, unlike in pick_capture_window; only the title is
            // shortened.
            CaptureWindow c = frame_of(w);
            c.title = cut_title(c.title);
            out.push_back(std::move(c));
        }
    return out;
}

Result<DecodedImage> image_of(const ScreenPixels& pixels) {
    // The signs are checked first, as a negative size would turn into a huge unsigned one. A 2 by
    // 3 picture must hold exactly 24 bytes, which the memcpy below relies on.
    if (pixels.width <= 0 || pixels.height <= 0 ||
        pixels.rgba.size() != std::size_t(pixels.width) * std::size_t(pixels.height) * 4)
        return fail("抓屏结果不完整");
    auto buffer = TRY(ImageBuffer::create(ColorType::Rgba8, std::uint32_t(pixels.width),
                                          std::uint32_t(pixels.height)));
    std::memcpy(buffer->data(), pixels.rgba.data(), pixels.rgba.size());
    return DecodedImage(std::move(buffer));
}

// Turns a selection in fractional pixels into a crop that starts inside the frame and is at least
// one pixel wide and high. In a frame 1920 wide, x = 1900 with width 100 gives 1900 and 20, and x
// = 5000 gives 1919 and 1.
FrameCrop frame_crop(std::uint32_t W, std::uint32_t H, double x, double y, double width,
                     double height) {
    auto to_u32 = [](double v) -> std::uint64_t {
        // NaN and negative values become 0 and large ones are capped, because converting a double
        // outside the integer's range is undefined. A start of -10 moves to 0 without shortening
        // the length.
        if (std::isnan(v) || v <= 0) return 0;
        return static_cast<std::uint64_t>(std::min(v, 4294967295.0));
    };
    auto side = [&](double pos, double len, std::uint32_t full, std::uint32_t& at,
                    std::uint32_t& size) {
        const std::uint64_t max_at = full > 0 ? full - 1 : 0;
        at = static_cast<std::uint32_t>(std::min(to_u32(pos), max_at));
        const std::uint64_t left = full - at;
        // A length that is NaN means everything from the start to the far edge.
        const std::uint64_t want = std::isnan(len) ? left : to_u32(len);
        size = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min(want, left)));
    };
    FrameCrop c;
    side(x, width, W, c.x, c.width);
    side(y, height, H, c.y, c.height);
    return c;
}

bool begin_capture(Context& ctx) {
    auto* state = ctx.find<CaptureState>();
    // The exchange tests and sets the flag in one step, so of two simultaneous triggers only one
    // gets true. Whoever gets true must see that end_capture is called, or later captures are
    // refused.
    return state && !state->capturing.exchange(true);
}

void end_capture(Context& ctx) {
    if (auto* state = ctx.find<CaptureState>()) state->capturing = false;
}

// Expects the slot from begin_capture to be held already, and gives it back on success and failure
// alike before reporting anything. The slot covers only the steps up to the open overlay, not the
// user's selection.
void run_capture(Context& ctx, const std::string& mode, bool edit) {
    auto done = capture_steps(ctx, mode, edit);
    end_capture(ctx);
    if (done) return;
    log_error("capture", done.error());
    show_main_after_capture(ctx, false);
    show_capture_toast(ctx, format_text("截屏失败：{}", done.error()), "error");
}

void trigger_capture(Context& ctx, const std::string& mode, bool edit) {
    // Checked before the slot is claimed, so a refused trigger has nothing to give back.
    if (!is_on(load_settings().capture_enabled)) {
        log_info("capture", "截屏未启用，忽略触发");
        return;
    }
    if (!begin_capture(ctx)) {
        log_info("capture", "上一次截屏还在进行，忽略本次触发");
        return;
    }
    // The thread may outlive the caller's strings, so mode is copied into it.
    std::thread([&ctx, mode, edit] { run_capture(ctx, mode, edit); }).detach();
    std::thread([&ctx] { capture_guard(ctx); }).detach();
}

Result<void> finish_capture(Context& ctx, const DecodedImage& image, bool edit, bool hid_main) {
    const fs::path folder = capture_folder(ctx);
    const std::string format = effective_capture_format(load_settings());
    // Saving comes first because the editor, the clipboard and the message all use the file; if it
    // fails, the error goes back to the caller and none of them runs.
    const fs::path path = TRY(save_capture_image(image, folder, format, std::time(nullptr)));
    log_info("capture", format_text("saved {}", path.string()));
    const std::string name = path.filename().string();
    if (edit) {
        open_capture_for_edit(ctx, path.string());
        return ok();
    }
    // A clipboard failure does not fail the capture, since the file is already saved; it only
    // changes the message.
    const bool copied = static_cast<bool>(copy_capture_to_clipboard(ctx, image, path.string()));
    // Only a window that the capture hid is shown again, so one the user had hidden or minimised
    // is left alone.
    if (hid_main) show_main_after_capture(ctx, false);
    if (copied)
        show_capture_toast(ctx, format_text("已保存并复制到剪贴板 · {}", name), "success");
    else
        show_capture_toast(ctx, format_text("已保存 · {}", name), "info");
    return ok();
}

Result<void> copy_capture_to_clipboard(Context& ctx, const DecodedImage& image,
                                       const std::string& saved_path) {
    std::vector<std::uint8_t> bytes;
    // The saved file's own bytes are passed along with the pixels. If it cannot be read back, they
    // stay empty and the picture is still offered.
    if (std::ifstream in(saved_path, std::ios::binary); in)
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return set_clipboard_image(ctx, image, bytes);
}

void show_capture_toast(Context& ctx, const std::string& message, const std::string& kind) {
    // Without an event sink the message is dropped and the capture itself is not affected.
    if (auto* sink = ctx.find<EventSink>())
        sink->emit("", "capture-toast", nlohmann::json{{"message", message}, {"kind", kind}});
}

void open_capture_for_edit(Context& ctx, const std::string& path) {
    show_main_after_capture(ctx, true);
    // The page opens a launch intent in edit mode in its editor.
    nlohmann::ordered_json intent;
    intent["path"] = path;
    intent["folder"] = nullptr;
    intent["mode"] = "edit";
    intent["select"] = nlohmann::json::array();
    // A path may hold bytes that are not valid UTF-8, on which dump would throw by default; this
    // handler puts the replacement character in their place.
    std::string text = intent.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (auto* main_thread = ctx.find<MainThread>())
        main_thread->post([&ctx, text] { emit_cli_open(ctx, text); });
}

}  // namespace vistelo

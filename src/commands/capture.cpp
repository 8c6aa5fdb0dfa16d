// Commands of screen capture: the overlay page's description of the pending capture, its window
// probe, its commit and cancel; the trigger, the hotkeys and the capture folder; the in-page
// toast and the state of the open keys.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

#include "base/logger.h"
#include "base/text.h"
#include "core/src/encode_image.h"
#include "core/src/image_loader.h"
#include "core/src/image_loader/external_decode.h"
#include "platform/known_folders.h"
#include "platform/text_recognizer.h"
#include "src/capture.h"
#include "src/capture/capture_files.h"
#include "src/capture/capture_flow.h"
#include "src/capture/capture_session.h"
#include "src/capture/shortcuts.h"
#include "src/commands/commands.h"
#include "src/ocr.h"
#include "src/open_keys.h"
#include "src/settings/store.h"

namespace vistelo {

namespace {

namespace fs = std::filesystem;

// Shared by the overlay's description and the crop, so both commits and the overlay report the
// same text; the window probe answers "null" in this case instead of failing.
constexpr const char* kNothingPending = "没有进行中的区域选择";

// The folder the page shows; captures fall back to it for their save folder. Kept as given: the
// page's own text is what the capture folder is built from.
Result<json> capture_set_current_dir(const Args& args, Context& ctx) {
    // Read before the lock is taken, so a call without "dir" fails and leaves the earlier folder
    // in place.
    auto dir = TRY(args.get<std::string>("dir"));
    // The build registers the state before any command runs; a bare context gets its own.
    auto* state = ctx.find<CaptureState>();
    if (!state) state = &ctx.emplace<CaptureState>();
    // This command is synchronous while the commits run asynchronously, so the folder is replaced
    // under the state's mutex.
    std::lock_guard lock(state->mutex);
    state->current_dir = std::move(dir);
    return json(nullptr);
}

// Replies with a fixed key order are written as text.
std::string ordered_text(const nlohmann::ordered_json& j) {
    // No indentation keeps the reply on one line, and non-ASCII text stays as it is. With the
    // replace handler, bytes that are not UTF-8 become U+FFFD; the default handler would throw,
    // which a window title could trigger.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Describes the pending capture without changing it, so the overlay may ask again. The keys come
// out in the order they are assigned below.
Result<std::string> capture_overlay_info(const Args&, Context& ctx) {
    auto pending = pending_capture(ctx);
    if (!pending) return fail(kNothingPending);
    nlohmann::ordered_json info;
    // A Linux file name can hold any bytes but JSON strings must be UTF-8, hence the conversion.
    info["img"] = lossy_utf8(pending->frozen_path.native());
    info["width"] = static_cast<std::uint32_t>(pending->monitor.width);
    info["height"] = static_cast<std::uint32_t>(pending->monitor.height);
    info["edit"] = pending->edit;
    info["mode"] = pending->mode;
    return ordered_text(info);
}

// Without an overlay in the context this does nothing and still succeeds.
Result<json> capture_overlay_ready(const Args&, Context& ctx) {
    if (auto* overlay = ctx.find<CaptureOverlay>()) overlay->reveal();
    return json(nullptr);
}

// A probe that finds nothing is an ordinary answer: no pending capture and no window at the point
// both give the JSON text "null". Only unusable arguments make it fail.
Result<std::string> capture_window_rect_at(const Args& args, Context& ctx) {
    const double x = TRY(args.get<double>("x"));
    const double y = TRY(args.get<double>("y"));
    auto pending = pending_capture(ctx);
    if (!pending) return std::string("null");
    auto hit = capture_window_at(*pending, x, y);
    if (!hit) return std::string("null");
    nlohmann::ordered_json out;
    // Turns the window's position into one relative to the captured monitor: left 2000 on a
    // monitor starting at 1920 gives 80, and left 1900 gives -20. The window is not clipped to the
    // monitor. The values are widened to 64 bits first so that the subtraction cannot overflow.
    out["x"] = std::int64_t(hit->left) - pending->monitor.x;
    out["y"] = std::int64_t(hit->top) - pending->monitor.y;
    out["w"] = std::int64_t(hit->right) - hit->left;
    out["h"] = std::int64_t(hit->bottom) - hit->top;
    out["title"] = hit->title;
    return ordered_text(out);
}

// The fields' order matters: selection_args fills them by position.
struct Selection {
    double x, y, width, height;
};

// Braces evaluate left to right, so the first bad argument in the order x, y, width, height is the
// one reported. The numbers are not checked here; they go to frame_crop as given.
Result<Selection> selection_args(const Args& args) {
    return Selection{TRY(args.get<double>("x")), TRY(args.get<double>("y")),
                     TRY(args.get<double>("width")), TRY(args.get<double>("height"))};
}

// The pending capture's frozen frame cut to the selection; the pending capture stays.
Result<DecodedImage> selected_crop(Context& ctx, const Selection& s, bool* edit) {
    // Each call looks the pending capture up and decodes its frozen file again. `edit` may be
    // null, as it is for recognition, and is left untouched when nothing is pending.
    auto pending = pending_capture(ctx);
    if (!pending) return fail(kNothingPending);
    if (edit) *edit = pending->edit;
    auto frame = decode_image_file(pending->frozen_path.string());
    if (!frame) return fail(format_text("读冻结帧失败: {}", frame.error()));
    // The selection is mapped with the decoded frame's own size, not the monitor's recorded one,
    // so the rectangle refers to the pixels being cut.
    const FrameCrop c =
        frame_crop((*frame)->width(), (*frame)->height(), s.x, s.y, s.width, s.height);
    return crop_rgba8(*frame, CropRect{c.x, c.y, c.width, c.height});
}

// Saves the selection first, then closes the overlay, then either opens the file for editing or
// copies it to the clipboard. Once the file is saved, later trouble no longer fails the command:
// the reply still carries the path.
Result<json> capture_commit(const Args& args, Context& ctx) {
    const Selection s = TRY(selection_args(args));
    bool edit = false;
    // The steps sit in a lambda so that a TRY inside leaves only the lambda. Every failure of
    // cropping or saving then reaches the one branch below that closes the overlay and shows the
    // toast.
    auto saved = [&]() -> Result<fs::path> {
        const DecodedImage crop = TRY(selected_crop(ctx, s, &edit));
        const fs::path path =
            TRY(save_capture_image(crop, capture_folder(ctx),
                                   effective_capture_format(load_settings()), std::time(nullptr)));
        log_info("capture", format_text("saved {} (region)", path.string()));
        return path;
    }();
    if (!saved) {
        close_capture_overlay(ctx, false);
        show_capture_toast(ctx, format_text("截屏失败：{}", saved.error()), "error");
        return fail(saved.error());
    }
    const std::string path = saved->string();
    close_capture_overlay(ctx, edit);
    // Reads the saved file back for its size and the clipboard. If that fails, width and height
    // are reported as 0 and the toast says saved without mentioning the clipboard.
    auto image = decode_image_file(path);
    std::uint32_t width = image ? (*image)->width() : 0, height = image ? (*image)->height() : 0;
    if (edit) {
        open_capture_for_edit(ctx, path);
    } else {
        // The test of `image` comes first because *image may not be read after a failed decode.
        const bool copied = image && copy_capture_to_clipboard(ctx, *image, path);
        const std::string name = saved->filename().string();
        if (copied)
            show_capture_toast(ctx, format_text("已保存并复制到剪贴板 · {}", name), "success");
        else
            show_capture_toast(ctx, format_text("已保存 · {}", name), "info");
    }
    json reply = json::object();
    reply["path"] = lossy_utf8(saved->native());
    reply["width"] = width;
    reply["height"] = height;
    return reply;
}

// "%Y%m%d-%H%M%S-<milliseconds>", the recognition file's stamp.
std::string ocr_stamp() {
    // Both parts come from this one reading of the clock, so the milliseconds belong to the second
    // they follow.
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // The count since the epoch modulo 1000 leaves the part within the second: 5123 ms gives 123.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[40] = {};
    // strftime returns the length without the terminator, here 15, so the next write starts on the
    // terminator and appends four characters such as "-007". The 40 bytes leave ample room.
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::snprintf(stamp + n, sizeof stamp - n, "-%03d", static_cast<int>(ms));
    return stamp;
}

// A recognizer in the context wins. Otherwise one fallback is made at the first need and shared by
// later calls; the language guarantees that threads arriving together create it once.
TextRecognizer& recognizer(Context& ctx) {
    if (auto* r = ctx.find<TextRecognizer>()) return *r;
    static auto fallback = platform::make_tesseract_recognizer();
    return *fallback;
}

// Recognizes the text in the selection and returns it to the page. A failure closes the overlay
// and shows a toast; on success this call leaves the overlay alone.
Result<json> capture_ocr_commit(const Args& args, Context& ctx) {
    const Selection s = TRY(selection_args(args));
    std::size_t lines = 0;
    auto text = [&]() -> Result<std::string> {
        const DecodedImage crop = TRY(selected_crop(ctx, s, nullptr));
        // run_ocr takes a path, so the crop goes through a temporary file.
        const fs::path temp = platform::runtime_dir() / ("vistelo_ocr_" + ocr_stamp() + ".png");
        if (auto written = encode_image(crop, temp.string(), 92); !written)
            return fail(format_text("写临时识别图失败: {}", written.error()));
        auto result = run_ocr(temp.string(), std::nullopt, load_settings(), recognizer(ctx));
        // The file is removed before the result is examined, so failed recognition cleans up too.
        // The error code form does not throw, and a failed removal does not spoil the text.
        std::error_code ec;
        fs::remove(temp, ec);
        if (!result) return fail(result.error());
        std::string joined;
        for (const OcrLine& line : result->lines) {
            // Testing `lines` as well keeps a leading empty line: "" followed by "ab" gives a line
            // break and then "ab", in step with the count of 2.
            if (!joined.empty() || lines > 0) joined += "\n";
            joined += line.text;
            ++lines;
        }
        log_info("capture", format_text("ocr committed: {} lines", lines));
        return joined;
    }();
    if (!text) {
        close_capture_overlay(ctx, false);
        show_capture_toast(ctx, format_text("识别失败：{}", text.error()), "error");
        return fail(text.error());
    }
    // Decided by the text, not the count: a single line without text is reported as nothing found.
    if (!text->empty())
        show_capture_toast(ctx, format_text("已识别 {} 行文字，正在复制到剪贴板", lines),
                           "success");
    else
        show_capture_toast(ctx, "未识别到文字", "info");
    return json(*text);
}

Result<json> capture_cancel(const Args&, Context& ctx) {
    close_capture_overlay(ctx, false);
    return json(nullptr);
}

Result<json> capture_trigger(const Args& args, Context& ctx) {
    const std::string mode = TRY(args.get<std::string>("mode"));
    const bool edit = TRY(args.get<bool>("edit"));
    trigger_capture(ctx, mode, edit);
    return json(nullptr);
}

// Asks the same capture_folder that capture_commit saves into, so the folder shown is the one
// used.
Result<json> capture_default_dir_cmd(const Args&, Context& ctx) {
    return json(lossy_utf8(capture_folder(ctx).native()));
}

Result<json> capture_registered_shortcuts(const Args&, Context& ctx) {
    return json(registered_capture_shortcuts(ctx));
}

Result<json> apply_capture_shortcuts(const Args&, Context& ctx) {
    return json(register_capture_shortcuts(ctx));
}

// With no Shortcuts in the context there is nothing to remove, and the call succeeds.
Result<json> unregister_capture_shortcuts(const Args&, Context& ctx) {
    if (auto* keys = ctx.find<Shortcuts>()) keys->remove_all();
    return json(nullptr);
}

Result<json> cursor_toast(const Args& args, Context& ctx) {
    const std::string message = TRY(args.get<std::string>("message"));
    // A missing kind falls back to "info", while a missing message fails the call.
    const std::string kind = TRY(args.opt<std::string>("kind")).value_or("info");
    show_capture_toast(ctx, message, kind);
    return json(nullptr);
}

Result<std::string> get_open_keys_status(const Args&, Context& ctx) {
    // A local copy, so the reason added below reaches this reply alone and does not pile up over
    // repeated calls.
    OpenKeysStatus status = open_keys_status();
    // While the switch is on and no selection can be read here, the keys do nothing: the
    // settings show the reason instead of an empty failure list.
    if (status.enabled) {
        // No reader and a reader that is not available count the same.
        auto* reader = ctx.find<ShellSelectionReader>();
        if (!reader || !reader->available())
            status.failed.push_back(std::string(kOpenKeysUnavailable));
    }
    nlohmann::ordered_json out;
    out["enabled"] = status.enabled;
    out["holding"] = status.holding;
    out["failed"] = status.failed;
    return ordered_text(out);
}

}  // namespace

// Bodies that return finished JSON text go through add_text, which keeps their key order; those
// returning a json value go through add. Each name has to match its row in the command table.
void register_capture_commands(Dispatcher& d) {
    d.add("capture_set_current_dir", capture_set_current_dir);
    d.add_text("capture_overlay_info", capture_overlay_info);
    d.add("capture_overlay_ready", capture_overlay_ready);
    d.add_text("capture_window_rect_at", capture_window_rect_at);
    d.add("capture_commit", capture_commit);
    d.add("capture_ocr_commit", capture_ocr_commit);
    d.add("capture_cancel", capture_cancel);
    d.add("capture_trigger", capture_trigger);
    d.add("capture_default_dir_cmd", capture_default_dir_cmd);
    d.add("capture_registered_shortcuts", capture_registered_shortcuts);
    d.add("apply_capture_shortcuts", apply_capture_shortcuts);
    d.add("unregister_capture_shortcuts", unregister_capture_shortcuts);
    d.add("cursor_toast", cursor_toast);
    d.add_text("get_open_keys_status", get_open_keys_status);
}

}  // namespace vistelo

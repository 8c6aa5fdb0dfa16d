// The overlay window "capture" built from the shell's ordinary web-view windows.
//
// A web view's page takes longer to start than the whole capture around it, so the overlay is
// built ahead, hidden, once the program has settled after start-up and again as soon as a
// capture's overlay has closed; it waits with its page loaded, and the next capture hands it its
// frozen frame with the event "capture-overlay-start".
#include "src/capture/overlay_window.h"

#include <algorithm>

#include "shell/app_shell.h"
#include "src/main_thread_call.h"

namespace vistelo {

namespace {

constexpr const char* kOverlay = "capture";

WindowRecord overlay_record(const MonitorRect& monitor) {
    WindowRecord record;
    record.label = kOverlay;
    record.url = "capture.html";
    record.title = "选取区域";
    record.size = {static_cast<std::uint32_t>(std::max(monitor.width, 1)),
                   static_cast<std::uint32_t>(std::max(monitor.height, 1))};
    record.position = Position{monitor.x, monitor.y};
    record.visible = false;
    record.decorations = false;
    record.resizable = false;
    record.always_on_top = true;
    record.skip_taskbar = true;
    // Lies exactly over the monitor of the frozen frame, above panels and docks too.
    record.cover_monitor = true;
    record.file_drop = false;
    record.background = Rgba{0, 0, 0, 255};
    return record;
}

class ShellCaptureOverlay : public CaptureOverlay {
  public:
    explicit ShellCaptureOverlay(Context& ctx) : ctx_(ctx) {}

    Result<void> open(const MonitorRect& monitor) override {
        auto built = ask_main_thread<Result<void>>(ctx_, [this, monitor]() -> Result<void> {
            auto* shell = ctx_.find<AppShell>();
            if (!shell) return fail("没有桌面外壳");
            Window* window = shell->find(kOverlay);
            if (!window || window != spare_) {
                // The window of an earlier capture goes at once, so its label is free again.
                if (window) (void)window->destroy();
                window = TRY(shell->create_window(overlay_record(monitor)));
            }
            spare_ = nullptr;
            // The record counts in logical pixels; the frame is the monitor's physical size.
            (void)window->set_size({static_cast<std::uint32_t>(std::max(monitor.width, 1)),
                                    static_cast<std::uint32_t>(std::max(monitor.height, 1))},
                                   Unit::physical);
            (void)window->set_position(Position{monitor.x, monitor.y}, Unit::physical);
            // A page that has not started yet asks for the pending capture by itself.
            shell->emit(kOverlay, "capture-overlay-start", nullptr);
            return ok();
        });
        if (!built) return fail("主线程已结束");
        return *built;
    }

    void reveal() override {
        if (Window* w = find()) {
            (void)w->show();
            (void)w->set_focus();
        }
    }

    bool visible() override {
        Window* w = find();
        return w && w->is_visible();
    }

    void close() override {
        auto* main_thread = ctx_.find<MainThread>();
        if (!main_thread) return;
        (void)main_thread->post([this] {
            Window* w = find();
            if (!w || w == spare_) return;
            (void)w->destroy();
            prepare_spare();
        });
    }

    void prepare() override { prepare_spare(); }

  private:
    Window* find() {
        auto* windows = ctx_.find<Windows>();
        return windows ? windows->find(kOverlay) : nullptr;
    }

    // Main thread: the next overlay, hidden, over the primary monitor until it is used.
    void prepare_spare() {
        auto* shell = ctx_.find<AppShell>();
        if (!shell || shell->find(kOverlay)) return;
        MonitorRect primary{0, 0, 1, 1};
        if (Window* main = shell->find("main"))
            if (auto m = main->primary_monitor())
                primary = {m->position.x, m->position.y, static_cast<std::int32_t>(m->size.width),
                           static_cast<std::int32_t>(m->size.height)};
        auto made = shell->create_window(overlay_record(primary));
        spare_ = made ? *made : nullptr;
    }

    Context& ctx_;
    Window* spare_ = nullptr;  // main thread: the overlay built ahead, not yet used
};

}  // namespace

std::shared_ptr<CaptureOverlay> make_shell_capture_overlay(Context& ctx) {
    return std::make_shared<ShellCaptureOverlay>(ctx);
}

}  // namespace vistelo

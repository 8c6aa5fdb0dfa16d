// The overlay window "capture" built from the shell's ordinary web-view windows.
#include "src/capture/overlay_window.h"

#include <algorithm>

#include "shell/app_shell.h"
#include "src/main_thread_call.h"

namespace vistelo {

namespace {

constexpr const char* kOverlay = "capture";

class ShellCaptureOverlay : public CaptureOverlay {
  public:
    explicit ShellCaptureOverlay(Context& ctx) : ctx_(ctx) {}

    Result<void> open(const MonitorRect& monitor) override {
        auto built = ask_main_thread<Result<void>>(ctx_, [this, monitor]() -> Result<void> {
            auto* shell = ctx_.find<AppShell>();
            if (!shell) return fail("没有桌面外壳");
            // The window of an earlier capture goes at once, so its label is free again.
            if (Window* old = shell->find(kOverlay)) (void)old->destroy();
            const Size size{static_cast<std::uint32_t>(std::max(monitor.width, 1)),
                            static_cast<std::uint32_t>(std::max(monitor.height, 1))};
            WindowRecord record;
            record.label = kOverlay;
            record.url = "capture.html";
            record.title = "选取区域";
            record.size = size;
            record.position = Position{monitor.x, monitor.y};
            record.visible = false;
            record.decorations = false;
            record.resizable = false;
            record.always_on_top = true;
            record.skip_taskbar = true;
            record.file_drop = false;
            record.background = Rgba{0, 0, 0, 255};
            Window* window = TRY(shell->create_window(record));
            // The record counts in logical pixels; the frame is the monitor's physical size.
            (void)window->set_size(size, Unit::physical);
            (void)window->set_position(Position{monitor.x, monitor.y}, Unit::physical);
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
        if (Window* w = find()) (void)w->destroy();
    }

  private:
    Window* find() {
        auto* windows = ctx_.find<Windows>();
        return windows ? windows->find(kOverlay) : nullptr;
    }

    Context& ctx_;
};

}  // namespace

std::shared_ptr<CaptureOverlay> make_shell_capture_overlay(Context& ctx) {
    return std::make_shared<ShellCaptureOverlay>(ctx);
}

}  // namespace vistelo

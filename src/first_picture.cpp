#include "src/first_picture.h"

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "base/logger.h"
#include "base/startup_trace.h"
#include "base/text.h"
#include "src/main_window.h"
#include "src/settings/store.h"

namespace vistelo {

namespace {

// The frame last kept in this process, so that an unchanged report writes nothing.
std::mutex g_frame_mutex;
std::optional<ViewerFrame> g_kept_frame;

}  // namespace

void paint_launch_picture(Context& ctx, const std::string& path, Rgba background) {
    Window* main = main_window(ctx);
    if (!main) return;
    auto& state = main_window_state(ctx);
    // The page was quicker: it shows the window and the picture itself.
    if (state.first_frame_shown) return;
    const ViewerFrame frame = read_viewer_frame(viewer_frame_file()).value_or(kFirstRunViewerFrame);
    // Maximised before it shows, so that the picture is painted where it stays.
    if (state.maximize_on_first_show.exchange(false)) (void)main->maximize();
    if (auto shown = main->show_first_picture(launch_first_picture(path, background, frame));
        !shown)
        log_info("startup", format_text("启动图未能先行绘制：{}", shown.error()));
}

void on_viewer_picture_shown(Context& ctx, const std::optional<ViewerFrame>& frame) {
    if (Window* main = main_window(ctx)) main->end_first_picture();
    if (!frame) return;
    std::lock_guard lock(g_frame_mutex);
    if (!g_kept_frame) g_kept_frame = read_viewer_frame(viewer_frame_file());
    if (g_kept_frame == frame) return;
    g_kept_frame = frame;
    write_viewer_frame(viewer_frame_file(), *frame);
}

}  // namespace vistelo

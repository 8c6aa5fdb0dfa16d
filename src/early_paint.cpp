#include "src/early_paint.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/startup_trace.h"
#include "core/src/image_ops/resize.h"
#include "shell/first_paint.h"
#include "src/app_config.h"
#include "src/first_picture.h"
#include "src/launch_intent.h"
#include "src/prerender.h"
#include "src/settings/store.h"
#include "src/window_bgcolor.h"
#include "src/window_placement.h"

namespace vistelo {

struct EarlyPaint::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Result<std::shared_ptr<EarlyPicture>>> picture;
    std::string path;
    AppSettings settings;
    WindowRecord record;
    std::chrono::steady_clock::time_point started;
};

bool paints_early(const std::string& path) {
    std::array<unsigned char, 8> head{};
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return false;
    const bool jpeg = head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    const bool png =
        head == std::array<unsigned char, 8>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return jpeg || png;
}

namespace {

// How long the picture's decode may keep the rest of the program waiting, from its start.
constexpr std::chrono::milliseconds kLongestWait{400};

std::optional<std::string> launch_picture(const std::vector<std::string>& args) {
    // No alias: a name that is not UTF-8 waits for the shell, which makes the alias once.
    auto intent = parse_launch_args(args, current_working_folder());
    if (!intent) return std::nullopt;
    auto value = nlohmann::json::parse(*intent, nullptr, false);
    if (!value.is_object() || !value["path"].is_string()) return std::nullopt;
    return value["path"].get<std::string>();
}

// The decoded size wanted: at least the window's long edge (a maximised window: the display
// bound the viewer's own pictures have).
int wanted_long_edge(const WindowRecord& record, const AppSettings& s) {
    if (is_on(s.window_maximized)) return 2048;
    int edge = static_cast<int>(std::max(record.size.width, record.size.height));
    if (s.window_width && s.window_height) edge = std::max(*s.window_width, *s.window_height);
    return std::clamp(edge, 400, 4096);
}

}  // namespace

void EarlyPaint::start(const std::vector<std::string>& args) {
    const auto path = launch_picture(args);
    if (!path || !paints_early(*path)) return;
    AppSettings settings = load_settings();
    // A viewer that opens at 1:1 does not show the fitted picture the window would paint.
    if (settings.default_zoom.value_or("fit") == "100") return;
    shared_ = std::make_shared<Shared>();
    shared_->path = *path;
    shared_->settings = std::move(settings);
    shared_->record = main_window_record();
    shared_->started = std::chrono::steady_clock::now();
    prepare_early_decoding();
    std::thread([shared = shared_, edge = wanted_long_edge(shared_->record, shared_->settings)] {
        auto picture = decode_early_picture(shared->path, edge);
        startup_mark("entry: launch picture decoded");
        {
            std::lock_guard lock(shared->mutex);
            shared->picture = std::move(picture);
        }
        shared->changed.notify_all();
    }).detach();
}

void EarlyPaint::show() {
    // The window keeps what it shows; the decode's result is not kept here beyond this call, and
    // a decode that ends after it gave up frees its picture with its thread.
    const std::shared_ptr<Shared> shared = std::move(shared_);
    if (!shared) return;
    const AppSettings& settings = shared->settings;
    const WindowRecord& record = shared->record;
    const std::string& path = shared->path;
    if (!open_display()) return;
    startup_mark("entry: gtk ready");

    // Built while the picture decodes; shown only with the picture, never blank.
    const WindowPlacement placed =
        restored_placement(settings, early_monitors(), early_primary_monitor());
    EarlyWindow window(record, placed.size, placed.position, placed.maximize);

    std::shared_ptr<EarlyPicture> picture;
    {
        // A slow decode is given up: the shell paints the prepared display picture instead.
        std::unique_lock lock(shared->mutex);
        if (shared->changed.wait_until(lock, shared->started + kLongestWait,
                                       [&] { return shared->picture.has_value(); }) &&
            *shared->picture)
            picture = std::move(**shared->picture);
    }
    if (!picture) return;

    // The page's background, as the shell paints its own first picture on.
    Rgba background{0xF5, 0xF3, 0xFA, 255};
    if (settings.ui_bg_color)
        if (auto color = apply_window_bgcolor(*settings.ui_bg_color)) background = *color;
    const ViewerFrame frame = read_viewer_frame(viewer_frame_file()).value_or(kFirstRunViewerFrame);
    // The page fits the display picture the program prepares: the file at most the display
    // bound long and no larger than the box it is fitted into needs, sized from the picture's
    // full size.
    FirstPicture spec = launch_first_picture(path, background, frame);
    const std::uint32_t bound = viewer_display_bound(largest_long_edge(early_monitors()));
    const Size full = early_picture_size(*picture);
    spec.fit_for_box = [full, bound](Size box) {
        // A picture within the bound is shown at its own size.
        const std::uint32_t edge =
            std::min(std::max(full.width, full.height),
                     bound_for_box(full.width, full.height, bound, box.width, box.height));
        const ImageSize shown = fit_inside(full.width, full.height, edge, edge);
        return Size{shown.width, shown.height};
    };
    startup_mark("entry: window shown");
    window.show_and_hand_over(picture, spec);
    startup_mark("first picture painted by the shell");
}

}  // namespace vistelo

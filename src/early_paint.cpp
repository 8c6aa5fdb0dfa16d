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
#include "shell/first_paint.h"
#include "src/app_config.h"
#include "src/first_picture.h"
#include "src/launch_intent.h"
#include "src/settings/store.h"
#include "src/window_bgcolor.h"
#include "src/window_placement.h"

namespace vistelo {

struct EarlyPaint::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool module_loaded = false;
    std::optional<Result<std::shared_ptr<EarlyPicture>>> picture;
};

std::shared_ptr<EarlyPaint::Shared> EarlyPaint::make_shared() { return std::make_shared<Shared>(); }

void EarlyPaint::module_loaded() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->module_loaded = true;
    }
    shared_->changed.notify_all();
}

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

// How long the picture's decode may keep the rest of the program waiting.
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

void EarlyPaint::run(const std::vector<std::string>& args) {
    const auto path = launch_picture(args);
    if (!path || !paints_early(*path)) return;
    const AppSettings settings = load_settings();
    // A viewer that opens at 1:1 does not show the fitted picture the window would paint.
    if (settings.default_zoom.value_or("fit") == "100") return;
    const WindowRecord record = main_window_record();

    const auto started = std::chrono::steady_clock::now();
    std::thread([shared = shared_, path = *path, edge = wanted_long_edge(record, settings)] {
        auto picture = decode_early_picture(path, edge);
        startup_mark("entry: launch picture decoded");
        {
            std::lock_guard lock(shared->mutex);
            shared->picture = std::move(picture);
        }
        shared->changed.notify_all();
    }).detach();

    if (!open_early_display()) return;
    startup_mark("entry: gtk ready");

    // Built while the picture decodes; shown only with the picture, never blank.
    const WindowPlacement placed =
        restored_placement(settings, early_monitors(), early_primary_monitor());
    EarlyWindow window(record, placed.size, placed.position, placed.maximize);

    std::shared_ptr<EarlyPicture> picture;
    {
        // A slow decode is given up once the rest of the program is there to paint the prepared
        // display picture instead.
        std::unique_lock lock(shared_->mutex);
        auto decoded = [&] { return shared_->picture.has_value(); };
        if (!shared_->changed.wait_until(lock, started + kLongestWait, decoded))
            shared_->changed.wait(lock, [&] { return decoded() || shared_->module_loaded; });
        if (decoded() && *shared_->picture) picture = **shared_->picture;
    }
    if (!picture) return;

    // The page's background, as the shell paints its own first picture on.
    Rgba background{0xF5, 0xF3, 0xFA, 255};
    if (settings.ui_bg_color)
        if (auto color = apply_window_bgcolor(*settings.ui_bg_color)) background = *color;
    const ViewerFrame frame = read_viewer_frame(viewer_frame_file()).value_or(kFirstRunViewerFrame);
    startup_mark("entry: window shown");
    window.show_and_hand_over(picture, launch_first_picture(*path, background, frame));
    startup_mark("first picture painted by the shell");
}

}  // namespace vistelo

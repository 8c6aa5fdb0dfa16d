// The launch picture that the main window paints by itself while its page starts, and the
// viewer's frame: where the page lays out a fitted picture, which the page reports so that the
// next launch paints at the same place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/window.h"

namespace vistelo {

class Context;

// Distances in logical pixels from the window's edges to the box a fitted picture is centred in.
struct ViewerFrame {
    double top = 0, right = 0, bottom = 0, left = 0;
    friend bool operator==(const ViewerFrame&, const ViewerFrame&) = default;
};

// Before the page has ever reported: below the title bar and the toolbar, above the filmstrip
// and the bottom bar, beside the details panel, as a first run lays them out.
inline constexpr ViewerFrame kFirstRunViewerFrame{112, 308, 158, 12};

// {top, right, bottom, left}; none when a member is missing, not a number, negative or absurd.
std::optional<ViewerFrame> parse_viewer_frame(const nlohmann::json& value);
std::optional<ViewerFrame> read_viewer_frame(const std::filesystem::path& file);
// Replaces the file whole; failures are silent (the next launch then paints at the defaults).
void write_viewer_frame(const std::filesystem::path& file, const ViewerFrame& frame);
std::filesystem::path viewer_frame_file();

// What the window paints for the launch's display picture `path`.
FirstPicture launch_first_picture(const std::string& path, Rgba background,
                                  const ViewerFrame& frame);

// Any thread, once the launch pre-render is ready: the main window shows itself with the picture
// painted (maximised first when its restored geometry asks for it). Nothing when the picture does
// not decode; the page's first frame reveals the window then, as without a picture.
void paint_launch_picture(Context& ctx, const std::string& path, Rgba background);

// The page's viewer shows its picture (or has given up on it): the window's own picture goes
// and a reported frame that differs from the kept one is kept for the next launch.
void on_viewer_picture_shown(Context& ctx, const std::optional<ViewerFrame>& frame);

}  // namespace vistelo

/*
 * Keeps four viewer insets in a small JSON file and combines them with an image path and a
 * background to describe the first picture. Reading yields a frame only when all four insets are
 * valid, so callers never get a partly filled one. Writing goes through a temporary file and a
 * rename, and its failures are not reported to the caller.
 */
#include "src/first_picture.h"

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/text.h"
#include "src/settings/store.h"

namespace vistelo {

namespace {

constexpr double kMostInset = 10000;

std::optional<double> inset_of(const nlohmann::json& value, const char* key) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_number()) return std::nullopt;
    double v = it->get<double>();
    // JSON numbers may be negative or huge; a single inset outside 0 to 10000 makes the whole
    // frame invalid.
    if (!std::isfinite(v) || v < 0 || v > kMostInset) return std::nullopt;
    return v;
}

}  // namespace

std::optional<ViewerFrame> parse_viewer_frame(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto top = inset_of(value, "top"), right = inset_of(value, "right");
    auto bottom = inset_of(value, "bottom"), left = inset_of(value, "left");
    // Tests presence and not value, so an inset of 0 is accepted.
    if (!top || !right || !bottom || !left) return std::nullopt;
    return ViewerFrame{*top, *right, *bottom, *left};
}

std::optional<ViewerFrame> read_viewer_frame(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    // The false argument turns off exceptions: malformed or empty text comes back as a discarded
    // value, checked next.
    auto value = nlohmann::json::parse(text.str(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return parse_viewer_frame(value);
}

void write_viewer_frame(const std::filesystem::path& file, const ViewerFrame& frame) {
    const std::string text = nlohmann::ordered_json{
        {"top", frame.top},
        {"right", frame.right},
        {"bottom", frame.bottom},
        {"left", frame.left}}.dump();
    std::filesystem::path tmp = file;
    // The process id keeps two running instances off each other's temporary file. Staying in the
    // target's folder lets the rename replace the file in one step.
    tmp += format_text(".{}.tmp", getpid());
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
        // Flushing brings out write errors while the old file is still untouched; a failed open
        // ends here too.
        if (!out.flush()) {
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            return;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, file, ec);
    if (ec) std::filesystem::remove(tmp, ec);
}

std::filesystem::path viewer_frame_file() { return settings_dir() / "viewer-frame.json"; }

FirstPicture launch_first_picture(const std::string& path, Rgba background,
                                  const ViewerFrame& frame) {
    FirstPicture picture;
    picture.path = path;
    picture.background = background;
    // The picture is painted opaque whatever alpha the caller's colour carries.
    picture.background.a = 255;
    picture.top = frame.top;
    picture.right = frame.right;
    picture.bottom = frame.bottom;
    picture.left = frame.left;
    return picture;
}

}  // namespace vistelo

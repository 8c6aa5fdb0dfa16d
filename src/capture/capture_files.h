// Where a capture is saved and under which name: the capture folder and its fall-backs, the
// format from the settings, and the exclusive write under a fresh name.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/src/decoded_image.h"

namespace vistelo {

class Context;
struct AppSettings;

inline constexpr const char* kCaptureFolderName = "vistelo_catch";

// What the capture folder is chosen from.
struct CaptureFolderInputs {
    std::optional<std::string> capture_dir;  // the setting
    // The executable's folder; none for an installed copy.
    std::optional<std::filesystem::path> exe_folder;
    std::optional<std::string> current_dir;         // the folder the browser shows
    std::optional<std::string> last_dir;            // the setting
    std::optional<std::filesystem::path> pictures;  // the user's pictures folder
    std::filesystem::path temp;                     // the private short-lived folder
};

// The setting `capture_dir` trimmed when not empty (as it is); else "vistelo_catch" beside the
// executable when that folder can be created and written to (a probe file); else the first of
// current_dir, last_dir, the pictures folder and the temp folder, with "vistelo_catch" added
// unless its last component already is that (in any letter case).
std::filesystem::path choose_capture_folder(const CaptureFolderInputs& in);

// choose_capture_folder over the settings, the browser's folder and the known folders; the
// executable's folder only for a portable copy.
std::filesystem::path capture_folder(Context& ctx);

// "png" (in any letter case) or "jpg": the setting, untrimmed, when not blank; else "jpg".
std::string effective_capture_format(const AppSettings& settings);

// The file name for a capture taken at `when` (local time): "%Y%m%d_%H%M%S.<ext>", then
// "%Y%m%d_%H%M%S_<n>.<ext>" for the attempt n = 2, 3, ... (attempt 1 is the plain name).
std::string capture_file_name(std::time_t when, const std::string& ext, unsigned attempt);

// Writes `image` into `folder` (created with its parents) as PNG or JPEG (quality 92) under the
// first free name for `when`. The file is written whole under a temporary name and then renamed
// to a name that is free, never replacing one, so two captures never share a file. Answers the
// path.
Result<std::filesystem::path> save_capture_image(const DecodedImage& image,
                                                 const std::filesystem::path& folder,
                                                 const std::string& format, std::time_t when);

}  // namespace vistelo

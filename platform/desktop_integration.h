// The program as the desktop's default image viewer and as an "Open with" entry of the file
// managers, for the current user only: desktop entries under $XDG_DATA_HOME/applications, the
// MIME defaults of $XDG_CONFIG_HOME/mimeapps.list, and the action files of Nautilus, Nemo and
// Dolphin. Errors are the reason alone; the commands add their prefix.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vistelo::platform {

namespace fs = std::filesystem;

// The desktop entry that makes the program the default viewer, and the "Open with" one.
inline constexpr std::string_view kAssociationEntry = "vistelo.desktop";
inline constexpr std::string_view kOpenWithEntry = "vistelo-open-with.desktop";
inline constexpr std::string_view kOpenWithLabel = "用 秀览 打开";

// The executable as one argument of an Exec key, escaped as a desktop-entry string value: the
// text that goes after "Exec=" before any field code. Quoted always, or (`always_quote` false)
// only where it holds a character the Exec rules reserve, since some readers of desktop entries
// (xdg-mime) take the first word literally.
std::string desktop_exec_value(std::string_view exe, bool always_quote = true);

// Writes `bytes` to `path` through a temporary file beside it and a rename over it, so a reader
// sees the old file or the new one; the file gets `mode`. 0 or the errno.
int write_file_replacing(const fs::path& path, std::string_view bytes, unsigned mode);

// The shared-mime-info types of file extensions (ASCII case-insensitive), each once, in the order
// of the extensions; an extension the desktop has no image type for gives none.
std::vector<std::string> mime_types_for_extensions(const std::vector<std::string>& extensions);

// An extension that may go into a key file: ASCII letters and digits only.
bool is_plain_extension(std::string_view ext);

// Writes the association entry for `exe` and makes it the default for the extensions' types,
// remembering each type's earlier default (once: a second call keeps the first memory). Runs
// update-desktop-database when it is installed, whatever it answers.
Result<void> set_file_association(const fs::path& exe, const std::vector<std::string>& extensions);

// Gives each of the extensions' types back the default it had before, where the default still
// names us; values that do not name us are left alone. Removes the association entry.
Result<void> remove_file_association(const std::vector<std::string>& extensions);

// The "Open with" entry for the extensions' types plus the file managers' action files: a Nautilus
// script, a Nemo action and a Dolphin service menu, each written as one file.
Result<void> add_open_with(const fs::path& exe, const std::vector<std::string>& extensions);
// Removes what add_open_with wrote; what was never written is no error.
Result<void> remove_open_with(const std::vector<std::string>& extensions);

// Where these files live, for the tests.
fs::path applications_dir();
fs::path mimeapps_path();
fs::path nautilus_script_path();
fs::path nemo_action_path();
fs::path dolphin_service_menu_path();

}  // namespace vistelo::platform

// Starting the program with the desktop session: the XDG autostart entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vistelo {

// $XDG_CONFIG_HOME/autostart/vistelo.desktop
std::filesystem::path autostart_entry_path();

// The executable as one quoted argument of an Exec key, escaped as a desktop-entry string
// value: the text that goes after "Exec=" in the file.
std::string desktop_exec_value(std::string_view exe);

// The Exec value of the entry with the string escapes undone ("\"/usr/bin/vistelo\""), when the
// entry exists and the value is not empty.
std::optional<std::string> read_autostart_entry();

// True when the entry has a non-empty Exec value and is neither hidden nor disabled for GNOME.
// An entry left by a copy of the program in another folder counts too.
bool autostart_is_enabled();

// Writes (through a temporary file and a rename) or removes the entry, then judges success by
// reading it back; answers autostart_is_enabled() afterwards.
Result<bool> set_autostart_entry(bool enabled);

}  // namespace vistelo

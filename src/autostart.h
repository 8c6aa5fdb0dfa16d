// Starting the program with the desktop session: the XDG autostart entry.
#pragma once

#include <filesystem>

namespace vistelo {

// $XDG_CONFIG_HOME/autostart/vistelo.desktop
std::filesystem::path autostart_entry_path();

// True when the entry exists and is neither hidden nor disabled for GNOME.
bool autostart_is_enabled();

}  // namespace vistelo

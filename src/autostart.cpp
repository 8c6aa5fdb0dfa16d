#include "src/autostart.h"

#include <fstream>
#include <string>

#include "platform/known_folders.h"

namespace vistelo {

std::filesystem::path autostart_entry_path() {
    auto base = platform::config_home();
    if (base.empty()) return {};
    return base / "autostart" / "vistelo.desktop";
}

bool autostart_is_enabled() {
    auto path = autostart_entry_path();
    if (path.empty()) return false;
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    bool in_entry = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

}  // namespace vistelo

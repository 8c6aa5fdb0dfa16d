// Where the main window goes at start: the placement the settings kept, wholly on one monitor.
// Worked out apart from any window, so that the program's entry, which paints the launch picture
// before the rest of the program has loaded, puts its window exactly where the shell keeps it.
#pragma once

#include <optional>
#include <vector>

#include "shell/window.h"
#include "src/settings/record.h"

namespace vistelo {

// Physical pixels. A window to be maximised is given its monitor's work area (when a monitor is
// known) and maximised when it is first shown.
struct WindowPlacement {
    std::optional<Size> size;
    std::optional<Position> position;
    bool maximize = false;
};

WindowPlacement restored_placement(const AppSettings& settings,
                                   const std::vector<Monitor>& monitors,
                                   const std::optional<Monitor>& primary);

}  // namespace vistelo

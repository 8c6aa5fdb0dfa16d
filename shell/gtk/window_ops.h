// The page's operations on its own window: the title-bar drag, maximize and the other states,
// place and size, monitors, title.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "base/result.h"
#include "shell/gtk/window.h"

namespace vistelo::gtk {

// Main thread. `op` names the operation as the page's window object does ("setSize", ...).
Result<nlohmann::json> run_window_op(ShellWindow& window, const std::string& op,
                                     const nlohmann::json& args);

}  // namespace vistelo::gtk

// The program's tray icon: its menu, what the menu and a click on the icon do, and building
// and removing it through the shell's tray.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/tray.h"

namespace vistelo {

class Context;

inline constexpr const char* kTrayId = "quorvant-tray";

// "显示主窗口", a separator, "退出 秀览Vistelo".
std::vector<TrayMenuItem> tray_menu_lines();

// The program's tray: its id, tooltip, icon and menu, with clicks and choices handled here.
TrayConfig tray_config(Context& ctx, std::string icon_png);

// Puts up the icon (an existing one is removed first) and logs that the tray is ready; fails with
// the tray's message, which the caller logs.
Result<void> build_tray(Context& ctx);
void remove_tray(Context& ctx);
bool has_tray(Context& ctx);

// A menu line was chosen. "quit" goes through the page's close confirmation while the main window
// exists, and ends the event loop with code 0 otherwise.
void on_tray_menu(Context& ctx, std::string_view id);

// The icon was activated (a left click, released): the window comes back.
void on_tray_activate(Context& ctx);

}  // namespace vistelo

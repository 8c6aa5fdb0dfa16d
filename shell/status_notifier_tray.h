// The tray of the Linux desktop: a StatusNotifierItem registered with the session bus's
// StatusNotifierWatcher, its menu served through libdbusmenu.
#pragma once

#include <memory>

#include "shell/tray.h"

namespace vistelo {

// A tray that appears on build() and goes on remove() (or when dropped). build() fails with
// kNoTrayHost when no StatusNotifierWatcher is on the session bus. Main thread only: the icon's
// clicks and menu choices arrive from the main loop.
std::unique_ptr<Tray> make_status_notifier_tray(TrayConfig config);

}  // namespace vistelo

// The tray icon with its menu.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/status_notifier/tray_item.h"

namespace vistelo {

// What building a tray answers when the desktop has no tray host to show the icon.
using platform::kNoTrayHost;

// One line of the tray menu ({id, label}); an empty id makes a separator.
using TrayMenuItem = platform::TrayMenuEntry;

// What one tray shows and whom it tells; the callbacks run on the main thread.
struct TrayConfig {
    std::string id;  // stable item id ("quorvant-tray"); two trays at once need two ids
    std::string title;
    std::string tooltip;
    std::string icon_png;  // the icon as PNG bytes; empty: no icon
    std::vector<TrayMenuItem> menu;
    std::function<void()> on_activate;                        // a left click on the icon
    std::function<void(const std::string& id)> on_menu_item;  // a menu line was chosen
};

class Tray {
  public:
    virtual ~Tray() = default;
    // Creates the icon when it does not exist yet; fails with the tray's message.
    virtual Result<void> build() = 0;
    virtual void remove() = 0;
    virtual bool exists() const = 0;
};

}  // namespace vistelo

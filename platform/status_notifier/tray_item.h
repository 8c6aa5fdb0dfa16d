// A tray icon of our own over the session bus: a StatusNotifierItem registered with the desktop's
// StatusNotifierWatcher, with its menu served through libdbusmenu. Several items may live at once,
// each under a bus name and menu path of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vistelo::platform {

// What building a tray answers when the desktop has no tray host that could show the icon.
inline constexpr char kNoTrayHost[] = "系统托盘不可用：会话总线上没有 StatusNotifierWatcher";

// One picture of the icon: `argb` holds width × height pixels of ARGB32 in network byte order
// (A, R, G, B bytes; not premultiplied), rows top to bottom.
struct TrayPixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;
};

// Decodes PNG file bytes into the pictures a tray host picks from: the picture itself and copies
// scaled down to the usual panel sizes. Errors are the decoder's text.
Result<std::vector<TrayPixmap>> tray_pixmaps_from_png(std::string_view png);

// One line of the menu; an empty id makes a separator.
struct TrayMenuEntry {
    std::string id;
    std::string label;
};

enum class TrayStatus { active, passive, needs_attention };

struct TrayItemOptions {
    std::string id;  // the item's Id, stable across runs ("quorvant-tray")
    std::string title;
    std::string tooltip;
    std::vector<TrayPixmap> icon;
    std::vector<TrayMenuEntry> menu;
    std::function<void()> on_activate;                        // a left click on the icon
    std::function<void(const std::string& id)> on_menu_item;  // a menu line was chosen
};

// Every call, and every callback, on the thread whose default main context runs the GLib main
// loop (the program's main thread); the callbacks run from that loop.
class TrayItem {
  public:
    // Takes a bus name of its own, serves the item and its menu and registers the item with the
    // watcher. Fails with kNoTrayHost when no watcher owns its name on the session bus (or there is
    // no session bus), otherwise with the bus's reason.
    static Result<std::unique_ptr<TrayItem>> create(TrayItemOptions options);
    // Leaves the bus: the menu and the bus name go, so the watcher drops the item.
    ~TrayItem();
    TrayItem(const TrayItem&) = delete;
    TrayItem& operator=(const TrayItem&) = delete;

    const std::string& bus_name() const;   // "org.kde.StatusNotifierItem-<pid>-<n>"
    const std::string& menu_path() const;  // "/MenuBar/<n>"

    // Change what the host shows; each sends the matching New* signal.
    void set_tooltip(std::string tooltip);
    void set_icon(std::vector<TrayPixmap> icon);
    void set_status(TrayStatus status);

    struct State;

  private:
    explicit TrayItem(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace vistelo::platform

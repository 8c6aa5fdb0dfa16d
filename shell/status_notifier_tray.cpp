/*
 * Shows a tray icon from a stored configuration and can take it away and bring it back. The
 * presence of the platform item is the whole state: build() creates it, remove() drops it and
 * exists() tests for it.
 */
#include "shell/status_notifier_tray.h"

#include <optional>

#include "base/logger.h"
#include "base/text.h"

namespace vistelo {

namespace {

class StatusNotifierTray : public Tray {
  public:
    explicit StatusNotifierTray(TrayConfig config) : config_(std::move(config)) {}

    Result<void> build() override {
        // A second build() while the item exists changes nothing and succeeds.
        if (item_) return ok();
        platform::TrayItemOptions o;
        // The fields are copied, not moved, because a build() after remove() needs the
        // configuration again.
        o.id = config_.id;
        o.title = config_.title;
        o.tooltip = config_.tooltip;
        o.icon = icon();
        o.menu = config_.menu;
        o.on_activate = config_.on_activate;
        o.on_menu_item = config_.on_menu_item;
        item_ = TRY(platform::TrayItem::create(std::move(o)));
        return ok();
    }
    void remove() override { item_.reset(); }
    bool exists() const override { return item_ != nullptr; }

  private:
    // Decoded once; a tray rebuilt later reuses the pictures.
    const std::vector<platform::TrayPixmap>& icon() {
        // The optional tells "not tried yet" from "tried, no pictures", so an icon that fails to
        // decode is logged once and the tray is still built, with an empty list.
        if (!pixmaps_) {
            pixmaps_.emplace();
            if (!config_.icon_png.empty()) {
                auto decoded = platform::tray_pixmaps_from_png(config_.icon_png);
                if (decoded)
                    *pixmaps_ = std::move(*decoded);
                else
                    log_error("tray", format_text("托盘图标解码失败：{}", decoded.error()));
            }
        }
        return *pixmaps_;
    }

    TrayConfig config_;
    std::optional<std::vector<platform::TrayPixmap>> pixmaps_;
    std::unique_ptr<platform::TrayItem> item_;
};

}  // namespace

// Only stores the configuration; no item is created before build().
std::unique_ptr<Tray> make_status_notifier_tray(TrayConfig config) {
    return std::make_unique<StatusNotifierTray>(std::move(config));
}

}  // namespace vistelo

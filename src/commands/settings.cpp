// Commands of the settings: the whole record for the page's store, and the switches that take
// effect in the back end at once.
#include <functional>
#include <optional>

#include "base/logger.h"
#include "base/text.h"
#include "shell/window.h"
#include "src/autostart.h"
#include "src/commands/commands.h"
#include "src/logging_switch.h"
#include "src/open_keys.h"
#include "src/settings/store.h"
#include "src/tray_menu.h"
#include "src/window_bgcolor.h"

namespace vistelo {

namespace {

constexpr const char* kNotStored = "设置没能保存（settings.json 写入失败）";

Result<std::string> load_settings_cmd(const Args&, Context&) {
    // The page relies on every key being present, in the record's own order.
    return serialize_settings(load_settings());
}

// Puts the patch's entries into the record's JSON value and reads the result back as a record.
Result<void> apply_patch(AppSettings& record, const json& patch) {
    json v = TRY(settings_to_value(record));
    for (auto& [key, value] : patch.items()) {  // ascending byte order of the keys
        if (key == "_filter_states" || key == "_custom_orders") {
            json& stored = v[key];
            if (!value.is_object() || !stored.is_object()) return fail("目录设置格式错误");
            for (auto& [entry, entry_value] : value.items()) stored[entry] = entry_value;
        } else {
            v[key] = value;
        }
    }
    record = TRY(deserialize_settings_value(v));
    return ok();
}

Result<json> save_settings_cmd(const Args& args, Context&) {
    auto settings = TRY(args.opt<AppSettings>("settings"));
    auto patch = TRY(args.opt<json>("patch"));
    TRY_VOID(modify_settings([&](AppSettings& r) -> Result<void> {
        // Decided only here, after the file was read, so an unreadable file is still kept aside.
        if (patch) return apply_patch(r, *patch);
        if (settings) {
            r = *settings;
            return ok();
        }
        return fail("缺少设置修改内容");
    }));
    return json(nullptr);
}

Result<json> set_window_bgcolor(const Args& args, Context& ctx) {
    auto text = TRY(args.get<std::string>("color"));
    auto color = apply_window_bgcolor(text);
    if (!color) {
        log_error("window", format_text("窗口底色同步失败：{}", color.error()));
        return std::move(color).take_error();
    }
    if (auto* windows = ctx.find<Windows>())
        if (auto* window = windows->find(args.window())) window->set_background_color(*color);
    std::string hex = color_hex_text(*color);
    TRY_VOID(modify_settings([&](AppSettings& s) -> Result<void> {
        s.ui_bg_color = hex;
        return ok();
    }));
    return json(nullptr);
}

Result<json> get_system_toggles(const Args&, Context&) {
    bool autostart = autostart_is_enabled();
    bool tray_on_close = is_on(load_settings().tray_on_close);
    bool logging = is_on(load_settings().logging_enabled);
    // The keys' own ascending order is the order of the answer.
    return json{{"autostart", autostart}, {"logging", logging}, {"tray_on_close", tray_on_close}};
}

// Stores one switch and trusts only what a fresh read of the file then shows; `applied` runs
// between the two (the tray's removal).
Result<void> store_switch(std::optional<bool> AppSettings::*field, bool enabled,
                          const std::function<void()>& applied = {}) {
    TRY_VOID(modify_settings([&](AppSettings& s) -> Result<void> {
        s.*field = enabled;
        return ok();
    }));
    if (applied) applied();
    if (is_on(load_settings().*field) != enabled) return fail(kNotStored);
    return ok();
}

Result<json> set_tray_on_close(const Args& args, Context& ctx) {
    bool enabled = TRY(args.get<bool>("enabled"));
    // The icon comes first: a window must never hide to a tray that cannot be shown.
    if (enabled) TRY_VOID(build_tray(ctx));
    TRY_VOID(store_switch(&AppSettings::tray_on_close, enabled, [&] {
        if (!enabled) remove_tray(ctx);
    }));
    return json(enabled);
}

Result<json> set_logging_enabled(const Args& args, Context&) {
    bool enabled = TRY(args.get<bool>("enabled"));
    TRY_VOID(store_switch(&AppSettings::logging_enabled, enabled));
    switch_file_logging(enabled);
    return json(enabled);
}

Result<json> set_open_keys_enabled(const Args& args, Context& ctx) {
    bool enabled = TRY(args.get<bool>("enabled"));
    TRY_VOID(store_switch(&AppSettings::open_keys_enabled, enabled));
    return json(spawn_open_keys_thread(ctx));
}

}  // namespace

void register_settings_commands(Dispatcher& d) {
    d.add_text("load_settings_cmd", load_settings_cmd);
    d.add("save_settings_cmd", save_settings_cmd);
    d.add("set_window_bgcolor", set_window_bgcolor);
    d.add("get_system_toggles", get_system_toggles);
    d.add("set_tray_on_close", set_tray_on_close);
    d.add("set_logging_enabled", set_logging_enabled);
    d.add("set_open_keys_enabled", set_open_keys_enabled);
}

}  // namespace vistelo

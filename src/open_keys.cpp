/*
 * Decides whether the open keys should be held and acts on a press of one. open_keys_reevaluate
 * looks at the window in front, lets decide_open_keys judge it and has set_open_keys_held register
 * or remove the shortcuts. A press runs on_open_key on a new thread, which looks and decides again
 * before it opens the image, shows a toast or releases the keys. All of them share the one
 * OpenKeysState. With the reader defined here the selection is always unreadable, so the decision
 * is never to hold.
 */
#include "src/open_keys.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/logger.h"
#include "base/text.h"
#include "core/src/file_scanner.h"
#include "platform/desktop_windows.h"
#include "src/capture/cursor_toast.h"
#include "src/capture/shortcuts.h"
#include "src/launch_intent.h"
#include "src/main_window.h"
#include "src/settings/store.h"

namespace vistelo {

namespace {

struct OpenKey {
    const char* accelerator;
    const char* mode;
};
constexpr OpenKey kOpenKeys[] = {{"Shift+V", "view"}, {"Shift+E", "edit"}};

// Shared by the callers and the threads started by key presses: the flags are atomic, and `failed`
// is touched only under failed_mutex.
struct OpenKeysState {
    std::atomic<bool> enabled{false};
    std::atomic<bool> holding{false};
    std::atomic<bool> busy{false};
    std::mutex failed_mutex;
    std::vector<std::string> failed;  // combinations whose last registration failed
};

OpenKeysState& state() {
    static OpenKeysState s;
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower is undefined for negative values, which bytes above 127 can be where char is signed,
    // hence the cast to unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

class UnreadableSelection : public ShellSelectionReader {
  public:
    bool available() const override { return false; }
    // A default ShellSelection has the kind unreadable, which decide_open_keys answers by not
    // holding.
    ShellSelection read(std::uint64_t) override { return {}; }
};

bool selection_readable(Context& app) {
    auto* reader = app.find<ShellSelectionReader>();
    return reader && reader->available();
}

// Declared ahead because on_open_key releases the keys through it, while its own shortcut
// callbacks start on_open_key.
void set_open_keys_held(Context& app, bool hold, const std::string& reason);

// Looks at the foreground afresh, since the window or selection may have changed after the keys
// were taken.
void on_open_key(Context& app, const std::string& accelerator, const std::string& mode) {
    const ShellForeground fg = read_shell_foreground(app);
    const OpenKeysDecision d = decide_open_keys(state().enabled, fg);
    std::string not_opened;
    if (!d.hold) {
        not_opened = d.reason;
    } else {
        const ShellSelection& s = fg.selection;
        switch (s.kind) {
            case ShellSelection::Kind::single: {
                nlohmann::ordered_json intent;
                intent["path"] = s.path;
                intent["folder"] = nullptr;
                intent["mode"] = mode;
                intent["select"] = nlohmann::json::array();
                // A path need not be valid UTF-8, and dump would throw on such bytes by default;
                // an exception leaving this detached thread would end the program.
                std::string text =
                    intent.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                // The window work is posted to the main thread. The task copies the text but only
                // refers to app, which must outlive it.
                if (auto* main_thread = app.find<MainThread>())
                    main_thread->post([&app, text] {
                        restore_main_window(app);
                        emit_cli_open(app, text);
                    });
                log_info("open_keys", format_text("外部打开（{}）：{}", mode, s.path));
                return;
            }
            case ShellSelection::Kind::items:
                // The keys stay held here: the user did aim at images, so the press is answered
                // with a toast and not handed back to the system.
                if (s.has_image) {
                    const std::string message =
                        format_text("选中了 {} 项：一次只认一张图片", s.count);
                    log_info("open_keys", format_text("按了打开键但没打开：{}", message));
                    show_toast_async(app, message);
                    return;
                }
                not_opened = s.count == 0 ? std::string("没选中的图片")
                                          : format_text("选中了 {} 项、没有图片", s.count);
                break;
            case ShellSelection::Kind::not_image:
                not_opened = format_text("选中的不是图片：{}", s.path);
                break;
            case ShellSelection::Kind::unreadable: not_opened = "没读到文件管理器的选中项"; break;
        }
    }
    // The press was ours: the keys go back to the system so the next press types the letter.
    // Typing the swallowed letter ourselves would put input into another program.
    log_info("open_keys",
             format_text("按了打开键但没打开（{}）：{} 留给系统", not_opened, accelerator));
    set_open_keys_held(app, false, "按键不再截获");
}

void set_open_keys_held(Context& app, bool hold, const std::string& reason) {
    auto& s = state();
    // Without a change nothing is registered twice, and the log gets a line only when the state
    // flips.
    if (hold == s.holding) return;
    auto* keys = app.find<Shortcuts>();
    if (hold) {
        std::vector<std::string> failed;
        for (const OpenKey& k : kOpenKeys) {
            std::string accel = k.accelerator, mode = k.mode;
            // Without a Shortcuts service each combination takes the failure path and ends up in
            // `failed`.
            auto added = keys ? keys->add(accel,
                                          [&app, accel, mode](bool pressed) {
                                              if (!pressed) return;
                                              // The callback returns at once, and on_open_key,
                                              // which may remove this very shortcut, runs outside
                                              // it.
                                              std::thread([&app, accel, mode] {
                                                  on_open_key(app, accel, mode);
                                              }).detach();
                                          })
                              : Result<void>(fail("没有全局快捷键"));
            if (!added) {
                log_error("open_keys", format_text("组合键 {} 绑定失败: {}", accel, added.error()));
                failed.push_back(accel);
            }
        }
        // The list is gathered first and locked only for the swap, so the mutex is not held while
        // shortcuts are being registered.
        std::lock_guard lock(s.failed_mutex);
        s.failed = std::move(failed);
    } else {
        if (keys)
            for (const OpenKey& k : kOpenKeys) keys->remove(k.accelerator);
        std::lock_guard lock(s.failed_mutex);
        s.failed.clear();
    }
    // Set even when a combination failed to register; it is tried again only after holding has
    // gone back to false.
    s.holding = hold;
    log_info("open_keys", hold ? format_text("持有打开键（Shift+V / Shift+E）：{}", reason)
                               : format_text("释放打开键，按键留给系统：{}", reason));
}

}  // namespace

bool is_file_manager_class(std::string_view wm_class) {
    // Entries must be lower case, as the class is lowered and compared whole: "Org.gnome.Nautilus"
    // matches, "nautilus-extra" does not.
    static constexpr std::string_view kClasses[] = {
        "nautilus",       "org.gnome.nautilus",
        "nemo",           "nemo-desktop",
        "caja",           "thunar",
        "pcmanfm",        "pcmanfm-qt",
        "dolphin",        "konqueror",
        "spacefm",        "xfdesktop",
        "desktop_window", "io.elementary.files",
        "peony",          "dde-file-manager",
    };
    const std::string c = lower(wm_class);
    return std::find(std::begin(kClasses), std::end(kClasses), c) != std::end(kClasses);
}

OpenKeysDecision decide_open_keys(bool enabled, const ShellForeground& fg) {
    if (!enabled) return {false, "开关关着"};
    if (!fg.is_shell) return {false, "前台不是文件管理器/桌面"};
    // Tested before the selection, so typing wins even with an image selected: a class "RichEdit"
    // contains "edit" once lowered and refuses the hold.
    if (fg.focus_class && lower(*fg.focus_class).find("edit") != std::string::npos)
        return {false, format_text("焦点在输入框（{}）：用户是在打字，放行", *fg.focus_class)};
    OpenKeysDecision d;
    const ShellSelection& s = fg.selection;
    switch (s.kind) {
        case ShellSelection::Kind::items:
            if (s.has_image)
                d = {true, format_text("选中了 {} 项、里面有图片", s.count)};
            else if (s.count > 0)
                d = {false, format_text("选中了 {} 项、没有图片", s.count)};
            else
                d = {false, "没选中东西"};
            break;
        case ShellSelection::Kind::not_image:
            d = {false, format_text("选中的不是图片：{}", s.path)};
            break;
        case ShellSelection::Kind::unreadable: d = {false, "读不到选中项"}; break;
        case ShellSelection::Kind::single: d = {true, "选中了图片"}; break;
    }
    if (fg.focus_class) d.reason = format_text("{}（焦点控件 {}）", d.reason, *fg.focus_class);
    return d;
}

std::shared_ptr<ShellSelectionReader> make_unreadable_selection_reader() {
    return std::make_shared<UnreadableSelection>();
}

ShellForeground read_shell_foreground(Context& app) {
    ShellForeground fg;
    auto* desktop = app.find<Desktop>();
    if (!desktop) return fg;
    const std::uint64_t active = desktop->active_window();
    if (active == 0) return fg;
    // An active window that is not in the list leaves is_shell false, and the keys are not held.
    for (const DesktopWindow& w : desktop->windows())
        if (w.id == active) fg.is_shell = is_file_manager_class(w.wm_class);
    // The selection is read only for file managers; for other windows it keeps its unreadable
    // default.
    if (!fg.is_shell) return fg;
    if (auto* reader = app.find<ShellSelectionReader>()) fg.selection = reader->read(active);
    // Which control has the focus inside another program is not published on X11.
    return fg;
}

void open_keys_reevaluate(Context& app) {
    auto& s = state();
    // A call that arrives while another is deciding returns without effect; it is not queued.
    if (s.busy.exchange(true)) return;
    const OpenKeysDecision d = decide_open_keys(s.enabled, read_shell_foreground(app));
    set_open_keys_held(app, d.hold, d.reason);
    s.busy = false;
}

std::vector<std::string> spawn_open_keys_thread(Context& app) {
    auto& s = state();
    // Stored before the evaluation below, which reads it. An unset setting counts as off.
    s.enabled.store(is_on(load_settings().open_keys_enabled));
    // Every global key was let go just before (or never held): the next evaluation holds them
    // again when it should.
    s.holding.store(false);
    open_keys_reevaluate(app);
    // The sentence takes precedence over the list of failed combinations.
    if (s.enabled && !selection_readable(app)) return {std::string(kOpenKeysUnavailable)};
    std::lock_guard lock(s.failed_mutex);
    return s.failed;
}

OpenKeysStatus open_keys_status() {
    auto& s = state();
    // The flags are read one after the other and the list later under its lock, so a change in
    // between can show in one and not another.
    OpenKeysStatus out{s.enabled, s.holding, {}};
    std::lock_guard lock(s.failed_mutex);
    out.failed = s.failed;
    return out;
}

bool open_keys_switched_on() { return state().enabled.load(); }

}  // namespace vistelo

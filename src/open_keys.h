// The open keys: Shift+V and Shift+E open the image selected in the file manager (or on the
// desktop) in the viewer or the editor. The two combinations are held only while that makes
// sense: a file manager in front with an image selected and no text box in focus; otherwise
// they are left to the system and typing is untouched.
//
// On this desktop no file manager publishes its selection, so the reader answers that it
// cannot read one: the keys are then never held and the switch reports that in words.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/context.h"

namespace vistelo {

// What the file manager in front has selected.
struct ShellSelection {
    enum class Kind { single, not_image, items, unreadable };
    Kind kind = Kind::unreadable;
    std::string path;         // single: the image; not_image: the file name
    std::uint32_t count = 0;  // items
    bool has_image = false;   // items: one of the first 64 is an image
};

// One look at the window in front.
struct ShellForeground {
    bool is_shell = false;                   // a file manager or the desktop
    std::optional<std::string> focus_class;  // the focused control's class, when known
    ShellSelection selection;
};

struct OpenKeysDecision {
    bool hold = false;
    std::string reason;  // for the log
};

// Whether to hold the keys now, with the reason in words.
OpenKeysDecision decide_open_keys(bool enabled, const ShellForeground& fg);

// Whether a WM_CLASS names a file manager or the desktop window of one.
bool is_file_manager_class(std::string_view wm_class);

// Reads the selection of the file manager window `window`.
class ShellSelectionReader {
  public:
    virtual ~ShellSelectionReader() = default;
    // False when this desktop gives no way to read a selection at all.
    virtual bool available() const = 0;
    virtual ShellSelection read(std::uint64_t window) = 0;
};

// The Linux reader: no file manager publishes its selection, so it is always unreadable.
std::shared_ptr<ShellSelectionReader> make_unreadable_selection_reader();

// What the switch reports while it is on and no selection can be read.
inline constexpr std::string_view kOpenKeysUnavailable =
    "打开键在此桌面上不可用：文件管理器不公开选中项，Shift+V / Shift+E 不会被占用";

// Reads open_keys_enabled from the settings (true: on; false or unset: off), applies it at once
// and answers what failed: the combinations that could not be held, or, while the switch is on
// and no selection can be read on this desktop, the sentence that says so. Never fails.
std::vector<std::string> spawn_open_keys_thread(Context& app);

// Decides and applies holding now.
void open_keys_reevaluate(Context& app);

// The window in front, as the open keys see it.
ShellForeground read_shell_foreground(Context& app);

struct OpenKeysStatus {
    bool enabled = false;
    bool holding = false;
    std::vector<std::string> failed;
};
OpenKeysStatus open_keys_status();

// Whether the open keys are switched on now.
bool open_keys_switched_on();

}  // namespace vistelo

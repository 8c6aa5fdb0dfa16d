// The main window's record apart from the rest of the configuration: the program's entry builds
// the window from it before the rest of the program has loaded.
#include "src/app_config.h"

namespace vistelo {

WindowRecord main_window_record() {
    WindowRecord r;
    r.label = "main";
    r.url = "index.html";
    r.title = kDisplayName;
    r.size = {1200, 800};
    r.min_size = Size{600, 400};
    r.visible = false;
    r.decorations = false;
    r.resizable = true;
    r.maximized = false;
    r.fullscreen = false;
    r.always_on_top = false;
    r.skip_taskbar = false;
    r.focus = true;
    r.file_drop = true;
    r.background = {0x1A, 0x1D, 0x23, 0xFF};
    return r;
}

}  // namespace vistelo

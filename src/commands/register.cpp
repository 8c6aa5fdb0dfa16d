/*
 * Hands one dispatcher to the registration function of each command group in turn; a new group
 * must be added here, unless another group registers it, as the folder commands do for
 * register_thumb_commands.
 */
#include "src/canvas_export.h"
#include "src/commands/commands.h"

namespace vistelo {

void register_all_commands(Dispatcher& d) {
    register_app_commands(d);
    register_settings_commands(d);
    register_plugin_commands(d);
    register_launch_commands(d);
    register_watchdog_commands(d);
    register_folder_commands(d);
    register_display_commands(d);
    register_save_commands(d);
    register_edit_commands(d);
    register_canvas_export_commands(d);
    register_exif_edit_commands(d);
    register_file_commands(d);
    register_color_pick_commands(d);
    register_capture_commands(d);
    register_image_info_commands(d);
    register_ocr_commands(d);
    register_update_commands(d);
}

}  // namespace vistelo

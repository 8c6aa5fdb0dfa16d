// Each area's command bodies, installed into the dispatcher by register_all_commands.
#pragma once

#include "src/dispatcher.h"

namespace vistelo {

void register_app_commands(Dispatcher& d);
void register_settings_commands(Dispatcher& d);
void register_plugin_commands(Dispatcher& d);
void register_launch_commands(Dispatcher& d);
void register_watchdog_commands(Dispatcher& d);
// Folder listings, the folder tree, the next folder and the folder watcher.
void register_folder_commands(Dispatcher& d);
// Thumbnails and their cache.
void register_thumb_commands(Dispatcher& d);
void register_display_commands(Dispatcher& d);
// The viewer's oriented save and the byte save.
void register_save_commands(Dispatcher& d);
// Resize, compress, convert and watermark.
void register_edit_commands(Dispatcher& d);
// EXIF field edits and the position text.
void register_exif_edit_commands(Dispatcher& d);
// File management: the trash, placement, rename, organise, open, the clipboard, duplicates and
// the desktop integration.
void register_file_commands(Dispatcher& d);
// The colour of a screen pixel under the pointer.
void register_color_pick_commands(Dispatcher& d);
// The capture commands the pages use while no capture runs.
void register_capture_commands(Dispatcher& d);
// Image information, file facts of a batch of files and histograms.
void register_image_info_commands(Dispatcher& d);
// Text recognition: images and regions, the engine list, availability and languages.
void register_ocr_commands(Dispatcher& d);
// The version check, the update's download and the hand-over to the update helper.
void register_update_commands(Dispatcher& d);

}  // namespace vistelo

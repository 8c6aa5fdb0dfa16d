/*
 * Holds the fixed list of commands the page can call by name, each with how it runs and which of
 * its arguments are paths, and offers two read-only ways in: the whole list, or a lookup of one
 * name. A row carries no code: the bodies are added to the dispatcher elsewhere under the same
 * string. The match is by text alone, so renaming a command means changing its row, its
 * registration and, for the display and thumbnail commands, lane_of as well. The array is a
 * compile-time constant, so both functions can be called from different threads without a lock.
 */
#include <algorithm>

#include "src/dispatcher.h"

namespace vistelo {

namespace {

// name, mode, path arguments that are normalised before use, the other path arguments
constexpr CommandSpec kCommands[] = {
    {"exit_app", CommandMode::Sync, ""},
    {"take_cli_intent", CommandMode::Sync, ""},
    {"self_heal_note", CommandMode::Sync, ""},
    {"ui_heartbeat", CommandMode::Sync, ""},
    {"ui_watchdog_pause", CommandMode::Sync, ""},
    {"ui_watchdog_resume", CommandMode::Sync, ""},
    {"show_main_window", CommandMode::Sync, ""},
    {"viewer_picture_shown", CommandMode::Sync, ""},
    {"viewer_paging", CommandMode::Async, "", "path"},
    {"set_autostart", CommandMode::Sync, ""},
    {"boss_key_hide", CommandMode::Sync, ""},
    {"load_settings_cmd", CommandMode::Sync, ""},
    {"save_settings_cmd", CommandMode::Sync, ""},
    {"set_window_bgcolor", CommandMode::Sync, ""},
    {"get_system_toggles", CommandMode::Sync, ""},
    {"set_tray_on_close", CommandMode::Sync, ""},
    {"set_logging_enabled", CommandMode::Sync, ""},
    {"set_open_keys_enabled", CommandMode::Sync, ""},
    {"plugins_status_cmd", CommandMode::Sync, ""},
    {"open_plugin_dir_cmd", CommandMode::Sync, ""},
    {"get_display_image_cmd", CommandMode::Async, "path"},
    {"get_viewable_path_cmd", CommandMode::Async, "path"},
    {"get_image_info_cmd", CommandMode::Async, "", "path"},
    {"get_files_meta_cmd", CommandMode::Async, "paths"},
    {"get_histogram_cmd", CommandMode::Async, "path"},
    {"scan_folder", CommandMode::Async, "dirPath"},
    {"scan_directory_from_file", CommandMode::Async, "filePath"},
    {"get_folder_tree", CommandMode::Async, "dirPath"},
    {"next_image_folder", CommandMode::Async, "curDir"},
    {"watch_dir", CommandMode::AsyncInline, "dir"},
    {"generate_thumbnail", CommandMode::Async, "", "path"},
    {"get_thumb_cache_size_cmd", CommandMode::Async, ""},
    {"clear_thumb_cache_cmd", CommandMode::Async, ""},
    {"get_raw_exts_cmd", CommandMode::Sync, ""},
    {"begin_canvas_export", CommandMode::Sync, ""},
    {"resize_image_cmd", CommandMode::Async, "path"},
    {"compress_image_cmd", CommandMode::Async, "", "path"},
    {"add_watermark_cmd", CommandMode::Async, "", "path"},
    {"convert_image_cmd", CommandMode::Async, "", "sourcePath,targetPath"},
    {"save_oriented_image", CommandMode::Async, "src,dest"},
    {"save_image_bytes", CommandMode::Async, "", "path,exifSource"},
    {"modify_exif_cmd", CommandMode::Async, "path"},
    {"get_gps_cmd", CommandMode::Async, "", "path"},
    {"rename_image_cmd", CommandMode::Sync, "", "oldPath,newPath"},
    {"copy_or_move_cmd", CommandMode::Async, "", "sourcePath,targetDir"},
    {"organize_images_cmd", CommandMode::Async, "dir"},
    {"delete_image_to_trash", CommandMode::Async, "path"},
    {"open_with_default_app", CommandMode::Sync, "path"},
    {"copy_files_to_clipboard", CommandMode::Async, "paths"},
    {"copy_file_image_to_clipboard", CommandMode::Async, "path"},
    {"copy_image_to_clipboard", CommandMode::Async, ""},
    {"paste_image_from_clipboard", CommandMode::Async, "", "targetDir"},
    {"find_duplicates_cmd", CommandMode::Async, "", "dir"},
    {"group_duplicates_cmd", CommandMode::Async, ""},
    {"add_context_menu_cmd", CommandMode::Async, ""},
    {"remove_context_menu_cmd", CommandMode::Async, ""},
    {"set_file_association", CommandMode::Async, ""},
    {"remove_file_association", CommandMode::Async, ""},
    {"ocr_image_cmd", CommandMode::Async, "path"},
    {"ocr_tables_cmd", CommandMode::Async, ""},
    {"ocr_engines_cmd", CommandMode::Sync, ""},
    {"ocr_available_cmd", CommandMode::Sync, ""},
    {"ocr_languages_cmd", CommandMode::Sync, ""},
    {"capture_overlay_info", CommandMode::Sync, ""},
    {"capture_overlay_ready", CommandMode::Sync, ""},
    {"capture_window_rect_at", CommandMode::Sync, ""},
    {"capture_commit", CommandMode::Async, ""},
    {"capture_ocr_commit", CommandMode::Async, ""},
    {"capture_cancel", CommandMode::Sync, ""},
    {"capture_trigger", CommandMode::Sync, ""},
    {"capture_set_current_dir", CommandMode::Sync, "", "dir"},
    {"capture_default_dir_cmd", CommandMode::Sync, ""},
    {"capture_registered_shortcuts", CommandMode::Sync, ""},
    {"apply_capture_shortcuts", CommandMode::Sync, ""},
    {"unregister_capture_shortcuts", CommandMode::Sync, ""},
    {"cursor_toast", CommandMode::Sync, ""},
    {"pick_pixel_at", CommandMode::Sync, ""},
    {"get_open_keys_status", CommandMode::Sync, ""},
    {"check_update_cmd", CommandMode::Async, ""},
    {"check_update_manifest_cmd", CommandMode::Async, ""},
    {"download_update_cmd", CommandMode::Async, ""},
    {"cancel_update_cmd", CommandMode::Sync, ""},
    {"apply_update_cmd", CommandMode::Async, ""},
    {"update_state_cmd", CommandMode::Sync, ""},
    {"take_update_failure_cmd", CommandMode::Sync, ""},
};

}  // namespace

// The span looks straight into the static array, so it stays valid for the whole run and costs no
// copy. Its size follows the array: a new row shows up here and in find_command with no count to
// adjust.
std::span<const CommandSpec> command_table() { return kCommands; }

// Compares the name byte for byte, case included, and stops at the first row that matches, so
// names have to stay unique: a second row of the same name would be ignored. For example
// "scan_folder" gives the row with mode Async and path argument "dirPath", while "Scan_Folder"
// gives null. The pointer leads into the static array, so callers may keep it and must not free
// it.
const CommandSpec* find_command(std::string_view name) {
    // The loop variable has to be a reference: the address of a copy would dangle as soon as the
    // function returned.
    for (const auto& c : kCommands)
        if (c.name == name) return &c;
    // An unknown or empty name ends here, as no row has an empty name; callers have to test for
    // null before reading the row.
    return nullptr;
}

}  // namespace vistelo

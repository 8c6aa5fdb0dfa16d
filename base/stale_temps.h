// What a write cut short by a kill leaves behind, and its removal on a later run.
//
// The settings writer stages its file as ".tmp" + six letters or digits in the settings folder;
// the image writer stages a save in a folder ".tmp" + six letters or digits beside the target,
// holding one file ".tmp" + six letters or digits + the target's extension. A run that is
// killed between creating and renaming them leaves them in place. The sweeps below remove
// exactly those shapes, and only once nothing has changed them for a grace period, so that a
// write still running in another process is never disturbed.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace vistelo {

// Long beyond any write of settings or of a picture.
inline constexpr std::chrono::minutes kStaleTempGrace{10};

// ".tmp" + six ASCII letters or digits; with `extension`, optionally followed by "." and a
// non-empty extension.
bool is_staging_temp_name(std::string_view name, bool extension);

// Removes the settings writer's leftovers from `folder`: regular files with a staging name
// without extension, last changed at least `grace` ago. Links and folders are left alone.
void sweep_stale_temp_files(const std::filesystem::path& folder,
                            std::chrono::seconds grace = kStaleTempGrace);

// Removes the image writer's leftovers from `folder`: folders with a staging name that hold
// nothing but regular files with staging names, none of them (nor the folder) changed within
// `grace`. Anything else found inside keeps the folder.
void sweep_stale_staging_folders(const std::filesystem::path& folder,
                                 std::chrono::seconds grace = kStaleTempGrace);

}  // namespace vistelo

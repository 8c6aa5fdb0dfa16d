// The file commands by job; register_file_commands installs them all.
#pragma once

#include "src/dispatcher.h"

namespace vistelo {

// Copy or move into a folder, rename, organise into a new folder, open with the default program.
void register_placement_commands(Dispatcher& d);
// File lists and pictures to the clipboard, a picture from it.
void register_clipboard_commands(Dispatcher& d);
// Difference hashes of a folder's pictures and their grouping.
void register_duplicate_commands(Dispatcher& d);
// The default viewer and the "Open with" entry.
void register_integration_commands(Dispatcher& d);

}  // namespace vistelo

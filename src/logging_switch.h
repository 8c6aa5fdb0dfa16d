// Switching the file log on or off from the settings.
#pragma once

namespace vistelo {

// Sets the logger's switches; switching on also writes the line that marks where logging
// begins (INFO, tag "startup", with the program's version). Used at start-up and by the setting.
void switch_file_logging(bool on);

}  // namespace vistelo

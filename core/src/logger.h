// The program's one log, app.log, written only while logging is switched on.
#pragma once

#include <filesystem>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "core/src/plugin_locations.h"

namespace vistelo {

// Appends "[time] [level] [tag] message\n" to app.log; never fails towards the caller.
void log(std::string_view level, std::string_view tag, std::string_view message);

inline void log_info(std::string_view tag, std::string_view message) { log("INFO", tag, message); }
inline void log_error(std::string_view tag, std::string_view message) { log("ERROR", tag, message); }

// The application's switch: callers test it before building a message.
bool logging_on();
// Sets both the application's switch and the logger's own one.
void set_logging_flag(bool on);

// The log folder for the given locations: the config product folder's "logs" for an installed
// copy, "logs" beside the executable for a portable one; empty when it cannot be had.
std::filesystem::path log_dir_for(const Locations& loc);

// Where log() writes; by default log_dir_for(current_locations()). Tests point it elsewhere.
void set_log_dir_provider(std::function<std::filesystem::path()> provider);

// "%Y-%m-%d %H:%M:%S" in the local time zone.
std::string local_time_text(std::time_t t);

}  // namespace vistelo

// The program's one log, app.log, written only while logging is switched on.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vistelo {

// Appends "[time] [level] [tag] message\n" to app.log; never fails towards the caller.
void log(std::string_view level, std::string_view tag, std::string_view message);

inline void log_info(std::string_view tag, std::string_view message) { log("INFO", tag, message); }
inline void log_error(std::string_view tag, std::string_view message) {
    log("ERROR", tag, message);
}

// The application's switch: callers test it before building a message.
bool logging_on();
// Sets both the application's switch and the logger's own one.
void set_logging_flag(bool on);

// Where log() writes: the application hands in its log folder at start-up (tests point it
// elsewhere); until then, and while the provider gives an empty path, nothing is written.
void set_log_dir_provider(std::function<std::filesystem::path()> provider);

// "%Y-%m-%d %H:%M:%S" in the local time zone.
std::string local_time_text(std::time_t t);

}  // namespace vistelo

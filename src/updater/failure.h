// The failure record a failed update leaves in the update folder, and the note the next start
// shows for it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vistelo {

// failed-<version>.json: {"kind","reason","ts","version"}; a failed write is ignored.
void write_update_failure(const std::filesystem::path& update_folder, std::string_view version,
                          std::string_view reason, std::string_view kind);

// The user's sentence for a record's kind, version and reason.
std::string update_failure_note(std::string_view kind, std::string_view version,
                                std::string_view reason);

// Takes the newest failed-*.json of the folder (it is deleted, even when unreadable) and answers
// its note; none when there is no readable record.
std::optional<std::string> take_update_failure(const std::filesystem::path& update_folder);

}  // namespace vistelo

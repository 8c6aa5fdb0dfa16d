// Version numbers of the program and of what the update service publishes, and the fetch of the
// plain-text version resource.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vistelo {

// "v1.2.3" (blanks around it allowed, one leading lower-case "v") as {1, 2, 3}; none when a part
// is empty, holds anything but ASCII digits or does not fit 64 bits.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text);

// Whether `remote` names a newer version than `current` (a missing part counts as 0); false when
// either does not parse.
bool is_newer_version(std::string_view remote, std::string_view current);

}  // namespace vistelo

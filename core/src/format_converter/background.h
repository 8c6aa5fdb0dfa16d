// Work the display conversion leaves to background threads: the full conversion after a quick
// preview (one at a time) and the delayed full decode after the half-size RAW road (only the
// newest request decodes).
#pragma once

#include <cstdint>
#include <string>

namespace vistelo {

// Starts a full conversion thread unless one is running; the request is dropped otherwise.
void spawn_full_conversion(const std::string& path, std::uint32_t max_long);
bool full_conversion_running();

// Records the file as the newest background decode and starts its thread, which waits 400 ms
// and decodes only when no newer request replaced it, then stores the size in the dims record.
void spawn_background_decode(const std::string& path);

}  // namespace vistelo

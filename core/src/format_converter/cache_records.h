// The conversion cache's folder, its sub-folders and the dims records that remember a decoded
// picture's full, upright size across runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vistelo {

// A cache record is a line of JSON; a file much larger than this is not one and is not read.
inline constexpr std::size_t kRecordMaxBytes = 64 * 1024;

struct DimsRecord {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const DimsRecord&, const DimsRecord&) = default;
};

// The cache root the application handed in (system_hooks.h; $XDG_CACHE_HOME/vistelo, mode 0700),
// the one folder every cache writer uses. Empty when it cannot be had; every helper below then
// does nothing.
std::filesystem::path cache_root_dir();
// root/meta, created with its parents when missing (a failure is ignored).
std::filesystem::path cache_meta_dir();
// `base` with `text` appended as a new component.
std::filesystem::path join_path_owned(std::filesystem::path base, std::string text);

// The record's text, {"w":W,"h":H}, and its reading: both members must be integers in the
// unsigned 32-bit range; anything else is no record.
std::string dims_record_text(std::uint32_t width, std::uint32_t height);
std::optional<DimsRecord> parse_dims_record(std::string_view text);

// The record of the file at `path` (meta/dims_{display key}.json); none without a key, a
// readable record or a valid one. The display conversion first rules out files whose decoder
// component is missing.
std::optional<DimsRecord> read_dims_cache(const std::filesystem::path& path);
// Stores the size; a zero side, a missing key or any failure writes nothing.
void write_dims_cache(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height);

}  // namespace vistelo

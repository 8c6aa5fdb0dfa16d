// The update package: a ZIP holding the new executable "vistelo" at the top level and,
// optionally, the decoding component's files under "plugin/ffmpeg/"; its hash and its checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vistelo {

inline constexpr std::uint64_t kMinExeBytes = 1'048'576;
inline constexpr std::uint64_t kMaxExeBytes = 104'857'600;
inline constexpr const char* kExeName = "vistelo";
inline constexpr const char* kComponentExeName = "ffmpeg";

// The SHA-256 of a file as 64 lower-case hexadecimal digits, read 1 MiB at a time.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// An entry name made safe: "\" becomes "/", then an absolute, empty, "." or ".." component
// (anything that could leave the folder it is unpacked into) refuses it. Folder entries keep
// their trailing "/".
std::optional<std::string> safe_entry_name(std::string_view name);

// The new executable's checks: 1 to 100 MiB, an ELF executable for this machine.
Result<void> check_elf_executable(const std::filesystem::path& path);

// Checks every entry of the package, writes the executable to `exe_path` (mode 0755) and the
// component's files under `staging` (the folder is emptied first). True when component files
// were staged.
Result<bool> extract_update_package(const std::filesystem::path& staging,
                                    const std::filesystem::path& package,
                                    const std::filesystem::path& exe_path);

}  // namespace vistelo

// Finding the optional decoder components: the FFmpeg program, the RAW decoder program and
// libheif's heif-convert, which reads the HEIC and HEIF files an FFmpeg without HEIF cannot.
//
// FFmpeg and the RAW decoder are looked for in their plug-in folder first ("ffmpeg",
// "raw_plugin"), FFmpeg then in ffmpeg_bin beside the executable, and last on PATH, where a copy
// installed by the system lives; heif-convert comes with the system only and is looked for on PATH.
// Look-up results are kept for a few seconds so a burst of decodes does not search the disk each
// time; the component status listing empties them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/src/plugin_locations.h"

namespace vistelo {

namespace fs = std::filesystem;

inline constexpr const char* kFfmpegId = "ffmpeg";
inline constexpr const char* kRawPluginId = "raw_plugin";
inline constexpr const char* kFfmpegProgram = "ffmpeg";
inline constexpr const char* kRawProgram = "dcraw_emu";
inline constexpr const char* kHeifDecoderId = "heif";
inline constexpr const char* kHeifConvertProgram = "heif-convert";
// The system package that brings heif-convert.
inline constexpr const char* kHeifConvertPackage = "libheif-examples";

// The locations the look-ups use; by default those the application handed in (system_hooks.h).
// Tests point it elsewhere.
Locations component_locations();
void set_component_locations_provider(std::function<Locations()> provider);

enum class ComponentOrigin { PluginDir, ExeBin, SystemPath };

struct FoundProgram {
    fs::path program;
    ComponentOrigin origin;
};

// The FFmpeg program to use, or none.
std::optional<FoundProgram> locate_ffmpeg_program();
std::optional<fs::path> locate_ffmpeg();

// Whether the FFmpeg copy in use is new enough for PSD files: a plug-in copy by its manifest
// version (major 2 or later), a system copy by `ffmpeg -version` (major 5 or later); a copy in
// ffmpeg_bin has no manifest and counts as too old.
bool ffmpeg_plugin_version_ok();

// The heif-convert program on PATH, or none.
std::optional<fs::path> locate_heif_convert();

// Whether the FFmpeg program at `program` is known to fail on HEIF files: it failed on one that
// heif-convert then decoded. Such a copy is not asked again for HEIF files while heif-convert is
// there; the component status listing forgets it.
bool ffmpeg_known_without_heif(const fs::path& program);
void note_ffmpeg_without_heif(const fs::path& program);

// The RAW decoder program and the folder it was found in, or none.
std::optional<std::pair<fs::path, fs::path>> find_raw_plugin();

// The folder the RAW decoder was found in (if any), and the user folder of "raw_plugin".
std::pair<std::optional<fs::path>, fs::path> raw_plugin_status();

// Where the status listing reports a component: the folder its program was found in (none when
// missing) and whether that is a copy installed by the system (on PATH, without a manifest).
// The FFmpeg row looks at the plug-in folder and PATH only, not at ffmpeg_bin.
struct ComponentStatus {
    std::optional<fs::path> dir;
    bool system_copy = false;
};
ComponentStatus ffmpeg_component_status();
ComponentStatus raw_component_status();
ComponentStatus heif_component_status();

// Puts every look-up cache back into its never-looked-up state.
void reset_component_caches();

// True when `version` has a major number of 2 or more ("2", "2.1", "10.0.1-beta"); false for
// "1.9", "2.x", "" or "v2".
bool manifest_version_ok(std::string_view version);

// The major version in the output of `ffmpeg -version` ("ffmpeg version 5.1.9-0+deb12u1 ..."),
// or none when the first line does not carry one.
std::optional<std::uint64_t> ffmpeg_reported_major(std::string_view version_output);

// A regular file (following symbolic links).
bool is_regular_file_at(const fs::path& p);

}  // namespace vistelo

/*
 * Searches the plug-in folders, the executable's folder and PATH for decoder programs, judges
 * whether the FFmpeg found is new enough, and reports where each component sits. Four process-wide
 * caches, each with its own mutex, hold recent answers. A cached look-up checks its cache under
 * the lock, searches with the lock released, then locks again to store. Slow disk work or a child
 * process therefore never blocks other threads on a cache mutex, though two threads may do the
 * same search at once.
 */
#include "core/src/image_loader/components.h"

#include <charconv>
#include <chrono>
#include <mutex>
#include <system_error>

#include "core/src/system_hooks.h"

namespace vistelo {

namespace {

using Clock = std::chrono::steady_clock;

// A kept result is reused while its age in whole seconds is at most this.
constexpr long kLookupKeepSeconds = 4;

// The cast drops fractions, so an answer aged 4.9 seconds counts as 4 and is still used, while one
// aged 5.0 is not. The steady clock keeps changes of the system time out of this.
bool fresh(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - at).count() <=
           kLookupKeepSeconds;
}

struct LocationsProvider {
    std::mutex mutex;
    std::function<Locations()> provider;
};

LocationsProvider& locations_provider() {
    static LocationsProvider p;
    return p;
}

struct FfmpegLocationCache {
    std::mutex mutex;
    std::optional<Clock::time_point> at;  // absent: never looked up
    std::optional<FoundProgram> result;
};

FfmpegLocationCache& ffmpeg_location_cache() {
    static FfmpegLocationCache c;
    return c;
}

struct FfmpegVersionCache {
    std::mutex mutex;
    std::optional<Clock::time_point> at;
    bool result = false;
};

FfmpegVersionCache& ffmpeg_version_cache() {
    static FfmpegVersionCache c;
    return c;
}

struct RawPluginCache {
    std::mutex mutex;
    // Kept apart from result, because an empty result with a time set means "searched and found no
    // program".
    std::optional<Clock::time_point> at;
    std::optional<std::pair<fs::path, fs::path>> result;
};

RawPluginCache& raw_plugin_cache() {
    static RawPluginCache c;
    return c;
}

struct HeifConvertCache {
    std::mutex mutex;
    std::optional<Clock::time_point> at;
    std::optional<fs::path> result;
    std::optional<fs::path> ffmpeg_without_heif;  // the FFmpeg program that failed on HEIF
};

HeifConvertCache& heif_convert_cache() {
    static HeifConvertCache c;
    return c;
}

// A plug-in folder without the program in it does not end the search; the next place is tried.
std::optional<FoundProgram> search_ffmpeg(const Locations& loc) {
    if (auto dir = find_in_plugin_dirs(loc, kFfmpegId)) {
        auto p = *dir / kFfmpegProgram;
        if (is_regular_file_at(p)) return FoundProgram{p, ComponentOrigin::PluginDir};
    }
    if (loc.exe_dir) {
        auto p = *loc.exe_dir / "ffmpeg_bin" / kFfmpegProgram;
        if (is_regular_file_at(p)) return FoundProgram{p, ComponentOrigin::ExeBin};
    }
    if (auto p = find_on_path(kFfmpegProgram)) return FoundProgram{*p, ComponentOrigin::SystemPath};
    return std::nullopt;
}

// Works on the copy locate_ffmpeg_program picks, so a plug-in copy that is too old gives false
// even when a newer one is on PATH. A missing manifest, a failed run or unreadable output also
// counts as too old.
bool check_ffmpeg_version() {
    auto found = locate_ffmpeg_program();
    if (!found) return false;
    switch (found->origin) {
        case ComponentOrigin::PluginDir: {
            auto manifest = read_plugin_manifest(found->program.parent_path());
            return manifest && manifest_version_ok(manifest->version);
        }
        case ComponentOrigin::ExeBin: return false;
        case ComponentOrigin::SystemPath: {
            ProcessCommand cmd{found->program, {"-version"}, {}, {}};
            auto out = run_program(cmd, 30, "FFmpeg 探测");
            if (!out || out->exit_code != 0) return false;
            auto major = ffmpeg_reported_major(out->stdout_bytes);
            return major && *major >= 5;
        }
    }
    return false;
}

// Leading ASCII digits of `part` as a number; none without digits or beyond 64 bits.
std::optional<std::uint64_t> leading_number(std::string_view part) {
    std::size_t n = 0;
    while (n < part.size() && part[n] >= '0' && part[n] <= '9') ++n;
    if (n == 0) return std::nullopt;
    std::uint64_t v = 0;
    auto r = std::from_chars(part.data(), part.data() + n, v);
    if (r.ec != std::errc()) return std::nullopt;
    return v;
}

}  // namespace

Locations component_locations() {
    auto& p = locations_provider();
    std::function<Locations()> f;
    {
        std::lock_guard lock(p.mutex);
        // Copied so that the provider runs without the lock held; a provider that calls
        // set_component_locations_provider would otherwise deadlock.
        f = p.provider;
    }
    if (f) return f();
    auto system = system_hooks().locations;
    return system ? system() : Locations{};
}

// An empty function restores the system hook. The caches are left as they are, so call
// reset_component_caches as well when the new locations must take effect at once.
void set_component_locations_provider(std::function<Locations()> provider) {
    auto& p = locations_provider();
    std::lock_guard lock(p.mutex);
    p.provider = std::move(provider);
}

bool is_regular_file_at(const fs::path& p) {
    std::error_code ec;
    // The error_code overload returns false for a missing or unreadable path, where the other one
    // could throw.
    return fs::is_regular_file(p, ec);
}

// Finding nothing is kept too, so a newly installed FFmpeg may go unnoticed until the kept answer
// expires or the caches are reset.
std::optional<FoundProgram> locate_ffmpeg_program() {
    auto& c = ffmpeg_location_cache();
    {
        std::lock_guard lock(c.mutex);
        if (c.at && fresh(*c.at)) return c.result;
    }
    auto result = search_ffmpeg(component_locations());
    std::lock_guard lock(c.mutex);
    c.at = Clock::now();
    c.result = result;
    return result;
}

std::optional<fs::path> locate_ffmpeg() {
    auto found = locate_ffmpeg_program();
    if (!found) return std::nullopt;
    return found->program;
}

bool ffmpeg_plugin_version_ok() {
    auto& c = ffmpeg_version_cache();
    {
        std::lock_guard lock(c.mutex);
        if (c.at && fresh(*c.at)) return c.result;
    }
    // Runs unlocked, as it may start a child process and also takes the location cache's mutex
    // through locate_ffmpeg_program.
    bool result = check_ffmpeg_version();
    std::lock_guard lock(c.mutex);
    c.at = Clock::now();
    c.result = result;
    return result;
}

std::optional<fs::path> locate_heif_convert() {
    auto& c = heif_convert_cache();
    {
        std::lock_guard lock(c.mutex);
        if (c.at && fresh(*c.at)) return c.result;
    }
    auto result = find_on_path(kHeifConvertProgram);
    std::lock_guard lock(c.mutex);
    c.at = Clock::now();
    c.result = result;
    return result;
}

bool ffmpeg_known_without_heif(const fs::path& program) {
    auto& c = heif_convert_cache();
    std::lock_guard lock(c.mutex);
    // An empty optional equals no path, so this is false until a failure is noted. The note has no
    // age limit and holds one program; noting another replaces it.
    return c.ffmpeg_without_heif == program;
}

void note_ffmpeg_without_heif(const fs::path& program) {
    auto& c = heif_convert_cache();
    std::lock_guard lock(c.mutex);
    c.ffmpeg_without_heif = program;
}

// The second path is the plug-in folder or, for a copy on PATH, the folder holding the program. A
// plug-in folder without the program, with none on PATH either, is kept as an empty result.
std::optional<std::pair<fs::path, fs::path>> find_raw_plugin() {
    auto& c = raw_plugin_cache();
    {
        std::lock_guard lock(c.mutex);
        if (c.at && fresh(*c.at)) return c.result;
    }
    auto loc = component_locations();
    auto dir = find_in_plugin_dirs(loc, kRawPluginId);
    std::optional<std::pair<fs::path, fs::path>> result;
    if (dir && is_regular_file_at(*dir / kRawProgram)) {
        result.emplace(*dir / kRawProgram, *dir);
    } else if (auto p = find_on_path(kRawProgram)) {
        result.emplace(*p, p->parent_path());
    }
    // Nothing anywhere is not kept, so a folder created a moment later is found at once.
    if (!dir && !result) return std::nullopt;
    std::lock_guard lock(c.mutex);
    c.at = Clock::now();
    c.result = result;
    return result;
}

std::pair<std::optional<fs::path>, fs::path> raw_plugin_status() {
    std::optional<fs::path> folder;
    if (auto found = find_raw_plugin()) folder = found->second;
    return {folder, user_plugin_path(component_locations(), kRawPluginId)};
}

// Searches anew on each call instead of using the location cache, whose answer could be the
// ffmpeg_bin copy that this status leaves out.
ComponentStatus ffmpeg_component_status() {
    auto loc = component_locations();
    if (auto dir = find_in_plugin_dirs(loc, kFfmpegId);
        dir && is_regular_file_at(*dir / kFfmpegProgram))
        return {*dir, false};
    if (auto p = find_on_path(kFfmpegProgram)) return {p->parent_path(), true};
    return {};
}

ComponentStatus raw_component_status() {
    auto found = find_raw_plugin();
    if (!found) return {};
    auto plugin_dir = find_in_plugin_dirs(component_locations(), kRawPluginId);
    // A copy counts as the system's unless it sits in the plug-in folder itself. If that folder
    // exists but lacks the program and PATH supplies it, the two folders differ and this gives
    // true.
    return {found->second, !(plugin_dir && *plugin_dir == found->second)};
}

ComponentStatus heif_component_status() {
    auto found = locate_heif_convert();
    if (!found) return {};
    return {found->parent_path(), true};
}

// Takes the locks one after another, never two together, so it adds no lock order for other code
// to respect. The locations provider stays set.
void reset_component_caches() {
    {
        auto& c = ffmpeg_location_cache();
        std::lock_guard lock(c.mutex);
        c.at.reset();
        c.result.reset();
    }
    {
        auto& c = ffmpeg_version_cache();
        std::lock_guard lock(c.mutex);
        c.at.reset();
        c.result = false;
    }
    {
        auto& c = raw_plugin_cache();
        std::lock_guard lock(c.mutex);
        c.at.reset();
        c.result.reset();
    }
    {
        auto& c = heif_convert_cache();
        std::lock_guard lock(c.mutex);
        c.at.reset();
        c.result.reset();
        c.ffmpeg_without_heif.reset();
    }
}

// Looks at up to three dot-separated parts, and each one present must start with a digit. "2.1.x"
// fails at its third part and "2." at its empty second one, while "2.1.0-beta" passes because only
// the leading digits of "0-beta" are read. The major is compared as a number, so 10 ranks above 2.
bool manifest_version_ok(std::string_view version) {
    std::optional<std::uint64_t> first;
    for (int i = 0; i < 3; ++i) {
        auto dot = version.find('.');
        auto number = leading_number(version.substr(0, dot));
        if (!number) return false;
        if (i == 0) first = number;
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return first && *first >= 2;
}

// For "ffmpeg version n6.1" the prefix goes first, then the "n" because a digit follows it, and
// the digits before the dot give 6. A letter without a digit after it stays, and the result is
// none.
std::optional<std::uint64_t> ffmpeg_reported_major(std::string_view output) {
    constexpr std::string_view kPrefix = "ffmpeg version ";
    auto line = output.substr(0, output.find('\n'));
    if (line.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    line.remove_prefix(kPrefix.size());
    // Release builds may write their tag as "n6.1".
    if (line.size() > 1 && (line[0] == 'n' || line[0] == 'N') && line[1] >= '0' && line[1] <= '9')
        line.remove_prefix(1);
    return leading_number(line);
}

}  // namespace vistelo

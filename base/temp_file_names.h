// Every temporary file name that child runs and the external decoders create, in one list.
//
// Each name carries the creating process id and a number from the process-wide temporary-file
// counter in its "{}" places. A run cut short (a crash, a kill) can leave such a file behind; a
// sweep removes exactly the names listed here and nothing else in those folders.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vistelo {

enum class TempFolder {
    Runtime,    // the per-user runtime folder: the captured output of child runs
    CacheRoot,  // the conversion cache root: the decoders' work files
};

struct TempNamePattern {
    std::string_view pattern;  // "{}" places: process id, counter, then (raw_in, heif_out) the end
    TempFolder folder;
};

// Standard output and standard error of one child run.
inline constexpr std::string_view kProcessOutPattern = "vistelo_proc_{}_{}.out";
inline constexpr std::string_view kProcessErrPattern = "vistelo_proc_{}_{}.err";
// The BMP FFmpeg writes for one decode.
inline constexpr std::string_view kFfmpegOutPattern = "ffmpeg_out_{}_{}.bmp";
// The PNG heif-convert writes for one decode; the last place takes ".png", or "-1.png" and on
// when the file holds several pictures and heif-convert writes one file each.
inline constexpr std::string_view kHeifOutPattern = "heif_out_{}_{}{}";
// The TIFF the RAW decoder writes, and the copy of its input when one is made.
inline constexpr std::string_view kRawOutPattern = "raw_out_{}_{}.tiff";
inline constexpr std::string_view kRawInPattern = "raw_in_{}_{}.{}";
// A display record, preview, quick preview or view PNG being written before its rename into
// place (any folder of the conversion cache).
inline constexpr std::string_view kConversionTempPattern = "vistelo_conv_{}_{}.{}";

inline constexpr std::array<TempNamePattern, 7> kTempNamePatterns{{
    {kProcessOutPattern, TempFolder::Runtime},
    {kProcessErrPattern, TempFolder::Runtime},
    {kFfmpegOutPattern, TempFolder::CacheRoot},
    {kHeifOutPattern, TempFolder::CacheRoot},
    {kRawOutPattern, TempFolder::CacheRoot},
    {kRawInPattern, TempFolder::CacheRoot},
    {kConversionTempPattern, TempFolder::CacheRoot},
}};

// The process-wide counter that numbers temporary files: every call gives a new number, starting
// at 0, shared by the runner and the decoders so no two temporary files of one process collide.
std::uint64_t next_temp_file_number();

// Fills the "{}" places of a pattern in order.
template <class... A>
std::string fill_temp_name(std::string_view pattern, const A&... parts) {
    std::string out;
    auto fill_one = [&](std::string_view part) {
        auto at = pattern.find("{}");
        out.append(pattern.substr(0, at));
        out.append(part);
        pattern.remove_prefix(at == std::string_view::npos ? pattern.size() : at + 2);
    };
    auto text = []<class T>(const T& v) {
        if constexpr (std::is_arithmetic_v<T>)
            return std::to_string(v);
        else
            return std::string(v);
    };
    (fill_one(text(parts)), ...);
    out.append(pattern);
    return out;
}

// When `name` is an instance of `pattern`, the process id that made it. The numeric places must
// hold decimal digits; the extension place (a trailing "{}") one or more characters without "/".
inline std::optional<std::uint64_t> match_temp_name(std::string_view pattern,
                                                    std::string_view name) {
    std::optional<std::uint64_t> pid;
    bool first = true;
    while (true) {
        auto at = pattern.find("{}");
        auto literal = pattern.substr(0, at);
        if (name.substr(0, literal.size()) != literal) return std::nullopt;
        name.remove_prefix(literal.size());
        if (at == std::string_view::npos) return name.empty() ? pid : std::nullopt;
        pattern.remove_prefix(at + 2);
        if (pattern.empty() && !first) {  // the extension place
            if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
            return pid;
        }
        std::size_t digits = 0;
        while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
        if (digits == 0) return std::nullopt;
        if (first) {
            std::uint64_t v = 0;
            auto r = std::from_chars(name.data(), name.data() + digits, v);
            if (r.ec != std::errc()) return std::nullopt;
            pid = v;
        }
        name.remove_prefix(digits);
        first = false;
    }
}

// True when `name` is one of the names above.
inline bool is_own_temp_name(std::string_view name) {
    for (const auto& p : kTempNamePatterns)
        if (match_temp_name(p.pattern, name)) return true;
    return false;
}

}  // namespace vistelo

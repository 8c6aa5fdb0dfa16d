#include "core/src/image_loader/ffmpeg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/logger.h"
#include "base/temp_file_names.h"
#include "base/text.h"
#include "core/src/file_scanner.h"
#include "core/src/format_converter/cache_records.h"
#include "core/src/image_loader.h"
#include "core/src/image_loader/codecs.h"
#include "core/src/image_loader/components.h"
#include "core/src/image_loader/external_decode.h"
#include "core/src/image_loader/heif_convert.h"
#include "core/src/image_ops/resize.h"
#include "core/src/system_hooks.h"

namespace vistelo {

namespace {

constexpr std::uint64_t kProbeTimeoutSeconds = 30;
constexpr std::uint64_t kDecodeTimeoutSeconds = 90;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint32_t> to_u32(std::string_view digits) {
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : digits) v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> size_in_line(std::string_view line) {
    for (std::size_t x = line.find('x'); x != std::string_view::npos; x = line.find('x', x + 1)) {
        std::size_t b = x;
        while (b > 0 && is_digit(line[b - 1])) --b;
        std::size_t e = x + 1;
        while (e < line.size() && is_digit(line[e])) ++e;
        auto w = to_u32(line.substr(b, x - b));
        auto h = to_u32(line.substr(x + 1, e - x - 1));
        // Small pairs are stream identifiers written in hexadecimal ("[0x1]"), not sizes.
        if (w && h && *w >= 16 && *h >= 16) return std::pair{*w, *h};
    }
    return std::nullopt;
}

// The angle after "rotation of" in a line, when it reads as a number.
std::optional<double> rotation_in_line(std::string_view line) {
    constexpr std::string_view kMarker = "rotation of";
    auto at = line.find(kMarker);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = line.substr(at + kMarker.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::size_t n = 0;
    while (n < rest.size() &&
           (is_digit(rest[n]) || rest[n] == '+' || rest[n] == '-' || rest[n] == '.'))
        ++n;
    std::string number(rest.substr(0, n));
    if (number.empty()) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto lf = text.find('\n');
        auto line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

bool is_heif_path(std::string_view path) {
    const FormatEntry* format = format_of_path(path);
    return format && format->id == FormatId::Heif;
}

// The picture scaled down to `max_width` when it is wider, as FFmpeg's scale filter does.
Result<DecodedImage> at_most_wide(const DecodedImage& picture, std::uint32_t max_width) {
    const std::uint32_t w = picture->width(), h = picture->height();
    if (max_width == 0 || w <= max_width) return picture;
    const double scaled = std::round(static_cast<double>(h) * max_width / w);
    return resize(picture, max_width, static_cast<std::uint32_t>(std::max(1.0, scaled)),
                  ResizeFilter::Triangle);
}

// The FFmpeg attempts of one decode: the picture, none when every attempt ended with a non-zero
// code (its standard error in `failed`), or an error that ends the decode at once.
Result<std::optional<DecodedImage>> run_ffmpeg(const fs::path& program, const fs::path& input,
                                               const fs::path& root, bool thumbnail,
                                               std::uint32_t max_width,
                                               std::optional<std::string>& failed) {
    const auto output = root / fill_temp_name(kFfmpegOutPattern, getpid(), next_temp_file_number());
    TempFiles temps;
    temps.add(output);

    std::vector<std::string> filters;
    if (thumbnail) filters.push_back(format_text("scale='min({},iw)':-2", max_width));
    filters.push_back({});  // then, or only, without a filter

    for (auto& filter : filters) {
        std::vector<std::string> args = {"-loglevel", "error", "-i", input.string()};
        if (!filter.empty()) {
            args.push_back("-vf");
            args.push_back(filter);
        }
        // The retry writes over the first attempt's output; without -y FFmpeg would refuse.
        args.push_back("-y");
        args.push_back(output.string());
        ProcessCommand cmd{program, std::move(args), program.parent_path(), {}};
        auto run = TRY(run_program(cmd, kDecodeTimeoutSeconds, "FFmpeg"));
        if (run.exit_code != 0) {
            failed = std::move(run.stderr_bytes);
            continue;
        }
        auto picture = decode_image_file(output.string());
        if (!picture) return fail(format_text("BMP 解码失败: {}", picture.error()));
        return std::optional<DecodedImage>(std::move(*picture));
    }
    return std::optional<DecodedImage>();
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_ffmpeg_probe(std::string_view report) {
    std::string text = lossy_utf8(report);
    auto lines = split_lines(text);
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    for (auto line : lines)
        if ((size = size_in_line(line))) break;
    if (!size) return std::nullopt;
    for (auto line : lines) {
        auto angle = rotation_in_line(line);
        if (!angle) continue;
        double a = std::fmod(*angle, 360.0);
        if (a < 0) a += 360.0;
        if (std::fabs(a - 90) < 1 || std::fabs(a - 270) < 1) {
            std::swap(size->first, size->second);
            break;
        }
    }
    return size;
}

Result<DecodedImage> decode_with_ffmpeg(const std::string& path, bool thumbnail,
                                        std::uint32_t max_width) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return fail(format_text("无法读取文件信息: {}", std::strerror(errno)));
    // The decoder would wait on a named pipe or read a device without end.
    if (!S_ISREG(st.st_mode)) return fail(codec::not_regular_file_text(path));
    const std::int64_t mtime = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::error_code ec;
    auto canonical_path = fs::canonical(path, ec);
    const std::string canonical = ec ? path : canonical_path.string();

    if (!thumbnail)
        if (auto hit = decoded_cache_lookup(canonical, mtime, size)) return *hit;

    DecodeSlot slot;
    auto ffmpeg = locate_ffmpeg();
    const auto heif_convert = is_heif_path(path) ? locate_heif_convert() : std::nullopt;
    if (!ffmpeg && !heif_convert) return fail(missing_decoder_text(path));
    // An FFmpeg that already failed on a file heif-convert read is not asked again.
    if (ffmpeg && heif_convert && ffmpeg_known_without_heif(*ffmpeg)) ffmpeg.reset();

    auto root = cache_root_dir();
    // Without a cache root the output name would be relative, landing in the decoder's folder.
    if (root.empty()) return fail(format_text("创建临时目录失败: {}", std::strerror(ENOENT)));
    fs::create_directories(root, ec);  // a failure shows up as the decoder's own error
    // Children run in their own folder: every path they get is absolute.
    auto input = fs::absolute(path, ec);
    if (ec) return fail(format_text("无法读取文件信息: {}", ec.message()));

    std::optional<std::string> ffmpeg_stderr;  // set when FFmpeg failed on every attempt
    if (ffmpeg) {
        auto picture = run_ffmpeg(*ffmpeg, input, root, thumbnail, max_width, ffmpeg_stderr);
        // An FFmpeg that cannot start, runs too long or writes no picture: heif-convert may.
        if (!picture && !heif_convert) return std::move(picture).take_error();
        if (!picture) ffmpeg_stderr = picture.error();
        if (picture && *picture) {
            if (!thumbnail) decoded_cache_store(canonical, mtime, size, **picture);
            return std::move(**picture);
        }
    }
    if (!heif_convert) {
        const std::string failed = ffmpeg_failure_text(path, ffmpeg_stderr.value_or(""));
        // An FFmpeg without HEIF fails on every such file: the missing decoder is the news.
        if (!is_heif_path(path)) return fail(failed);
        return fail(format_text("{}\n\n{}", missing_decoder_text(path), failed));
    }
    auto picture = decode_with_heif_convert(*heif_convert, input, root);
    if (ffmpeg_stderr) {
        if (picture)
            note_ffmpeg_without_heif(*ffmpeg);
        else
            log_info("decode",
                     format_text("{}: {}", path, ffmpeg_failure_text(path, *ffmpeg_stderr)));
    }
    if (!picture) return picture;
    // Always the full size: kept, a quick preview's full conversion that follows needs no run.
    decoded_cache_store(canonical, mtime, size, *picture);
    return thumbnail ? at_most_wide(*picture, max_width) : picture;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> ffmpeg_probe_size(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto program = locate_ffmpeg();
    if (!program) return std::nullopt;
    if (is_heif_path(path) && ffmpeg_known_without_heif(*program)) return std::nullopt;
    std::error_code ec;
    auto input = fs::absolute(path, ec);
    if (ec) return std::nullopt;
    ProcessCommand cmd{*program, {"-hide_banner", "-i", input.string()}, {}, {}};
    auto out = run_program(cmd, kProbeTimeoutSeconds, "FFmpeg 探测");
    if (!out) return std::nullopt;
    return parse_ffmpeg_probe(out->stderr_bytes);
}

std::string decoder_failure_text(std::string_view decoder, const std::string& path,
                                 std::string_view stderr_bytes) {
    const FormatEntry* format = format_of_path(path);
    const FormatId id = format ? format->id : FormatId::Raw;
    const char* hint = "（RAW 格式）";
    if (id == FormatId::Heif)
        hint = "（HEIC/HEIF 格式）";
    else if (id == FormatId::Avif)
        hint = "（AVIF 格式）";
    else if (id == FormatId::Psd)
        hint =
            "（PSD "
            "格式：文件可能损坏，或是不支持的类型——Lab/"
            "多通道色彩、存储时关闭了「最大兼容」而缺少合成图）";
    return format_text("{} 解码失败{}\n\n错误信息: {}", decoder, hint,
                       first_error_line(stderr_bytes));
}

std::string ffmpeg_failure_text(const std::string& path, std::string_view stderr_bytes) {
    return decoder_failure_text("FFmpeg", path, stderr_bytes);
}

bool ffmpeg_road_decoder_found(std::string_view path) {
    return locate_ffmpeg() || (is_heif_path(path) && locate_heif_convert());
}

std::string missing_decoder_text(std::string_view path) {
    // The format as the user knows it: the extension, upper-cased (every FFmpeg-road one is ASCII).
    std::string name(lower_extension(path));
    for (auto& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (is_heif_path(path))
        return format_text(
            "无法打开 {}：需要 {} 软件包中的 heif-convert，或 FFmpeg 插件（plugin/ffmpeg）"
            "\n\n请安装 {} 软件包后重试。",
            name, kHeifConvertPackage, kHeifConvertPackage);
    return format_text(
        "无法打开 {}：需要 ffmpeg 软件包中的 FFmpeg，或 FFmpeg 插件（plugin/ffmpeg）"
        "\n\n请安装 ffmpeg 软件包后重试。",
        name);
}

}  // namespace vistelo

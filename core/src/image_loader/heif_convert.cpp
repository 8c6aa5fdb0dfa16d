#include "core/src/image_loader/heif_convert.h"

#include <unistd.h>

#include <system_error>
#include <vector>

#include "base/temp_file_names.h"
#include "base/text.h"
#include "core/src/image_loader.h"
#include "core/src/image_loader/external_decode.h"
#include "core/src/image_loader/ffmpeg.h"
#include "core/src/system_hooks.h"

namespace vistelo {

namespace fs = std::filesystem;

namespace {

// The same deadline as an FFmpeg decode: both decode one picture of the same files.
constexpr std::uint64_t kDecodeTimeoutSeconds = 90;

// heif-convert writes one file per picture when a file holds several, numbered from 1 after a
// "-" before the extension; the first is the one shown.
fs::path numbered(const fs::path& output, int n) {
    auto p = output;
    p.replace_filename(
        format_text("{}-{}{}", output.stem().string(), n, output.extension().string()));
    return p;
}

}  // namespace

Result<DecodedImage> decode_with_heif_convert(const fs::path& program, const fs::path& input,
                                              const fs::path& output_dir) {
    const auto output =
        output_dir / fill_temp_name(kHeifOutPattern, getpid(), next_temp_file_number(), ".png");
    TempFiles temps;
    temps.add(output);
    // The numbered files of a many-picture file, all of them, whichever road leads out.
    struct NumberedFiles {
        fs::path output;
        ~NumberedFiles() {
            std::error_code ec;
            for (int n = 1; fs::remove(numbered(output, n), ec); ++n) {
            }
        }
    } numbered_files{output};

    ProcessCommand cmd{program, {input.string(), output.string()}, output_dir, {}};
    auto run = run_program(cmd, kDecodeTimeoutSeconds, "heif-convert");
    if (!run) return std::move(run).take_error();
    if (run->exit_code != 0)
        return fail(decoder_failure_text("heif-convert", input.string(), run->stderr_bytes));

    std::error_code ec;
    auto written = output;
    if (!fs::exists(written, ec)) written = numbered(output, 1);
    // Only the picture itself is decoded: heif-convert applied the container's turn, and the EXIF
    // block it copied into the PNG is not looked at.
    auto picture = decode_image_file(written.string());
    if (!picture) return fail(format_text("PNG 解码失败: {}", picture.error()));
    return picture;
}

}  // namespace vistelo

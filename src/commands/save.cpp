// Writing an image file outside the editor: the viewer's turned picture, and bytes already
// encoded.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/logger.h"
#include "base/text.h"
#include "core/src/encode_image.h"
#include "core/src/file_scanner.h"
#include "core/src/format_converter/display.h"
#include "core/src/image_loader.h"
#include "core/src/image_ops/transform.h"
#include "core/src/image_writer.h"
#include "src/commands/commands.h"

namespace vistelo {

namespace {

// Large enough that the display conversion answers the full-size picture, never a smaller one.
constexpr std::uint32_t kFullSizeLongSide = 100000;
constexpr std::uint8_t kDefaultQuality = 92;

Result<DecodedImage> turn(DecodedImage img, std::int32_t rotation, bool flip_h, bool flip_v) {
    switch (((rotation % 360) + 360) % 360) {
        case 90: img = TRY(rotate_90(img)); break;
        case 180: img = TRY(rotate_180(img)); break;
        case 270: img = TRY(rotate_270(img)); break;
        default: break;
    }
    if (flip_h) img = TRY(flip_horizontal(img));
    if (flip_v) img = TRY(flip_vertical(img));
    return img;
}

Result<void> encode_into(const DecodedImage& img, ImageFormat format, const std::string& path,
                         std::uint8_t quality) {
    std::FILE* f = std::fopen(path.c_str(), "wbe");
    if (!f) return fail(format_text("保存失败: {}", std::strerror(errno)));
    auto encoded = encode_image_stream(img, format, f, quality);
    const bool closed = std::fclose(f) == 0;
    if (!encoded) return fail(format_text("编码失败: {}", encoded.error()));
    if (!closed) return fail(format_text("保存失败: {}", std::strerror(errno)));
    return ok();
}

Result<json> save_oriented_image(const Args& args, Context&) {
    auto src = TRY(args.get<std::string>("src"));
    auto dest = TRY(args.get<std::string>("dest"));
    auto rotation = TRY(args.get<std::int32_t>("rotation"));
    // Only quarter turns can be baked into the pixels; any other angle would save the picture
    // unturned and report success.
    if (rotation % 90 != 0)
        return args.invalid("rotation", format_text("invalid value: integer `{}`, expected a "
                                                    "multiple of 90",
                                                    rotation));
    auto flip_h = TRY(args.get<bool>("flipH"));
    auto flip_v = TRY(args.get<bool>("flipV"));
    auto quality_arg = TRY(args.opt<std::uint8_t>("quality"));

    const auto chosen = image_format_from_ext(lower_extension(dest));
    if (chosen != ImageFormat::Jpeg && chosen != ImageFormat::Png && chosen != ImageFormat::Webp)
        return fail("只能保存为 JPG / PNG / WebP");
    const ImageFormat format = *chosen;

    auto shown = TRY(prepare_display(src, kFullSizeLongSide, false, true, true));
    if (shown.prev || shown.quick)
        return fail("这张图当前只有预览可用，暂不能旋转后保存（可先进编辑模式保存）");
    DecodedImage img = TRY(decode_for_display(shown.path));
    img = TRY(turn(std::move(img), rotation, flip_h, flip_v));
    const std::uint8_t quality =
        quality_arg ? std::clamp<std::uint8_t>(*quality_arg, 40, 100) : kDefaultQuality;

    std::optional<ExifApp1> block;
    if (format == ImageFormat::Jpeg) block = read_jpeg_app1(src);
    TRY_VOID(refuse_animated_target(dest));
    StagedFile staged = TRY(StagedFile::create(dest));
    TRY_VOID(encode_into(img, format, staged.path(), quality));
    if (block && !copy_exif_into_jpeg(*block, staged.path()))
        return fail(std::string(kJpegExifWriteText));
    TRY_VOID(staged.flush());
    TRY_VOID(staged.replace_target());

    if (logging_on())
        log_info("save", format_text("oriented save {} -> {} (rot={} flipH={} flipV={} {}x{})", src,
                                     dest, rotation, flip_h, flip_v, img->width(), img->height()));
    return json(nullptr);
}

Result<json> save_image_bytes(const Args& args, Context&) {
    auto data = TRY(args.get<std::vector<std::uint8_t>>("data"));
    auto path = TRY(args.get<std::string>("path"));
    auto exif_source = TRY(args.opt<std::string>("exifSource"));
    // Bytes from a caller outside the editor are written as they are, so they must at least be
    // the picture format the file's name promises. An animated target is refused for its frames
    // first, the more telling reason.
    TRY_VOID(refuse_animated_target(path));
    TRY_VOID(check_byte_signature(path, data));
    TRY_VOID(write_output_file(path, exif_source, data));
    return json(nullptr);
}

}  // namespace

void register_save_commands(Dispatcher& d) {
    d.add("save_oriented_image", save_oriented_image);
    d.add("save_image_bytes", save_image_bytes);
}

}  // namespace vistelo

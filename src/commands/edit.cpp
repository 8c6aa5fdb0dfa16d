// The commands that rewrite a picture: resize, compress, watermark and convert. Each decodes the
// source, changes it, encodes it into a staged file and commits it over the source or beside it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/logger.h"
#include "base/text.h"
#include "core/src/edit_output.h"
#include "core/src/encode_image.h"
#include "core/src/file_scanner.h"
#include "core/src/image_loader.h"
#include "core/src/image_ops/resize.h"
#include "core/src/watermark.h"
#include "platform/fonts.h"
#include "src/commands/commands.h"
#include "src/commands/edit.h"
#include "src/paths.h"

namespace vistelo {

std::uint32_t trunc_side(float v) {
    // Written as a negated test so that NaN, for which every comparison is false, also ends up as
    // 0 instead of reaching the cast.
    if (!(v > 0.0f)) return 0;
    // As a float this constant rounds up to 2^32. The largest float below it is 4294967040, so
    // whatever passes this line fits the type; casting a larger float to an integer would be
    // undefined.
    if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// The ratio comes from the picture's current sides, so they must be those of the decoded image.
// Mode "width" with 1000 on 4000x3000 gives a ratio of 0.25 and so 1000x750; "height" with 1000
// gives 1333x1000. A value above the current side enlarges the picture.
Result<ImageSize> resize_target_size(std::string_view mode, std::uint32_t value, std::uint32_t w,
                                     std::uint32_t h) {
    const auto fw = static_cast<float>(w), fh = static_cast<float>(h);
    const auto fv = static_cast<float>(value);
    if (mode == "width") {
        // Only the side that is divided by needs this test; a zero there would make the ratio
        // infinite or NaN.
        if (w == 0) return fail("图片宽度无效");
        // The floor of 1 keeps very flat pictures alive: 10000x3 at width 100 gives a height of
        // 0.03, which would truncate to 0. A value of 0 yields 1x1, as both sides fall back to
        // their minimum.
        return ImageSize{std::max(value, 1u), trunc_side(std::max(fh * (fv / fw), 1.0f))};
    }
    if (mode == "height") {
        if (h == 0) return fail("图片高度无效");
        return ImageSize{trunc_side(std::max(fw * (fv / fh), 1.0f)), std::max(value, 1u)};
    }
    if (mode == "longest") {
        // Both sides share one factor taken from the longer one, so portrait and landscape need no
        // separate cases: 3000x4000 with value 2000 gives 0.5 and so 1500x2000.
        const auto longest = static_cast<float>(std::max(w, h));
        if (longest == 0) return fail("图片尺寸无效");
        const float s = fv / longest;
        return ImageSize{trunc_side(std::max(fw * s, 1.0f)), trunc_side(std::max(fh * s, 1.0f))};
    }
    return fail(format_text("未知缩放模式: {}", mode));
}

// A scale of 0.5 turns 1001x601 into 500x300. Zero, negative and NaN scales end at 1x1 because
// trunc_side maps them to 0. There is no upper limit here; resample() checks the size before any
// enlargement.
ImageSize compress_target_size(float scale, std::uint32_t w, std::uint32_t h) {
    return {std::max(1u, trunc_side(static_cast<float>(w) * scale)),
            std::max(1u, trunc_side(static_cast<float>(h) * scale))};
}

namespace {

// The encoders of resize and convert: JPEG, PNG or lossless WebP.
std::optional<ImageFormat> edit_format(std::string_view lower) {
    // The comparison is exact, so callers pass text already in lower case. No value means there is
    // no encoder for that name, which each caller turns into its own error text.
    if (lower == "jpg" || lower == "jpeg") return ImageFormat::Jpeg;
    if (lower == "png") return ImageFormat::Png;
    if (lower == "webp") return ImageFormat::Webp;
    return std::nullopt;
}

// The argument can be 0 to 255, while the result stays within 1 to 100: 0 becomes 1 and 255
// becomes 100.
std::uint8_t jpeg_quality(unsigned q) { return static_cast<std::uint8_t>(std::clamp(q, 1u, 100u)); }

// Resamples unless the size is the picture's own, after the size cap.
Result<DecodedImage> resample(const DecodedImage& img, ImageSize size, ResizeFilter filter) {
    // An unchanged size skips the cap as well as the filter, so a picture that decoded at its own
    // size is not refused here and loses no sharpness to a pointless resampling.
    if (size.width == img->width() && size.height == img->height()) return img;
    // Must come before resize(), since the sides may have saturated near 2^32 and the output would
    // be sized from them.
    TRY_VOID(check_output_size(size.width, size.height, img->type()));
    return resize(img, size.width, size.height, filter);
}

// The staged output is opened first, then the picture is decoded, sized, resampled and encoded
// into it. Each TRY returns on failure, so commit() is reached only once the whole new file has
// been written.
Result<json> resize_image_cmd(const Args& args, Context&) {
    auto path = TRY(args.get<std::string>("path"));
    auto mode = TRY(args.get<std::string>("mode"));
    auto value = TRY(args.get<std::uint32_t>("value"));
    auto quality = TRY(args.get<std::uint8_t>("quality"));
    auto save_as_new = TRY(args.get<bool>("saveAsNew"));

    const std::string target = save_as_new ? resized_output_path(path) : path;
    EditOutput out = TRY(EditOutput::begin(path, target, save_as_new));
    DecodedImage img = TRY(decode_for_display(path));
    const ImageSize size = TRY(resize_target_size(mode, value, img->width(), img->height()));
    img = TRY(resample(img, size, ResizeFilter::Lanczos3));
    // There is no format argument: the extension of the file being written picks the encoder, and
    // one that edit_format() doesn't know ends the command before anything is encoded.
    const std::string ext = lower_extension(out.file());
    const auto format = edit_format(ext);
    if (!format)
        return fail(format_text("该格式不支持调整尺寸（{}），请先转换为 JPG / PNG / WebP", ext));
    TRY_VOID(encode_to_file(img, *format, out.file(), jpeg_quality(quality)));
    return json(TRY(out.commit()));
}

Result<json> compress_image_cmd(const Args& args, Context&) {
    auto path = TRY(args.get<std::string>("path"));
    auto scale = TRY(args.get<float>("scale"));
    auto quality = TRY(args.get<std::uint8_t>("quality"));
    auto save_as_new = TRY(args.get<bool>("saveAsNew"));

    // Working out the target can itself fail, so it is settled before a staged output exists.
    const std::string target = TRY(edit_output_path(path, "compressed", save_as_new));
    EditOutput out = TRY(EditOutput::begin(path, target, save_as_new));
    DecodedImage img = TRY(decode_for_display(path));
    // Triangle reads a narrower neighbourhood than the Lanczos3 of the resize command, which makes
    // it cheaper and free of ringing, at the price of a softer result. With a scale of 1 the size
    // normally stays the same, and only the re-encoding changes the file.
    img = TRY(resample(img, compress_target_size(scale, img->width(), img->height()),
                       ResizeFilter::Triangle));
    TRY_VOID(encode_image(img, out.file(), quality));
    return json(TRY(out.commit()));
}

std::string trimmed(std::string_view s) {
    // The range from tab to carriage return also covers newline, vertical tab and form feed. Only
    // these ASCII characters count, so a full-width space is kept.
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// The process's one text-mark font, looked up on the first text watermark and kept.
const WatermarkFont* watermark_font() {
    // Initialisation of a local static runs once even when several commands arrive together. A
    // failed lookup is kept too: the error is logged once, and a font installed later is noticed
    // only after a restart.
    static const std::optional<WatermarkFont> font = []() -> std::optional<WatermarkFont> {
        if (auto file = find_cjk_font())
            if (auto loaded = WatermarkFont::load(file->path, file->face_index)) return loaded;
        // Reached both when no font file is found and when the one found does not load.
        log_error("watermark", "系统里找不到可用字体，水印绘制已跳过");
        return std::nullopt;
    }();
    // The pointer refers to the static, so it stays valid between commands; null means there is no
    // font.
    return font ? &*font : nullptr;
}

// The mark is drawn into an RGBA canvas made from the decoded picture, and that canvas is what
// gets encoded. Either the logo or the text is stamped, never both.
Result<json> add_watermark_cmd(const Args& args, Context&) {
    auto path = TRY(args.get<std::string>("path"));
    WatermarkSpec spec;
    spec.text = TRY(args.get<std::string>("text"));
    spec.font_size = TRY(args.get<std::uint32_t>("fontSize"));
    spec.opacity = TRY(args.get<float>("opacity"));
    spec.color = TRY(args.get<std::string>("color"));
    spec.position = TRY(args.get<std::string>("position"));
    auto save_as_new = TRY(args.get<bool>("saveAsNew"));
    spec.rotation = TRY(args.opt<float>("rotation")).value_or(0.0f);
    spec.tiled = TRY(args.opt<bool>("tiled")).value_or(false);
    auto logo_path = TRY(args.opt<std::string>("logoPath"));
    spec.logo_scale = TRY(args.opt<float>("logoScale")).value_or(25.0f);

    const std::string target = TRY(edit_output_path(path, "watermarked", save_as_new));
    EditOutput out = TRY(EditOutput::begin(path, target, save_as_new));
    std::shared_ptr<ImageBuffer> canvas;
    {
        // The inner scope drops the decoded picture once the canvas exists, before a logo is
        // decoded and held as well.
        auto decoded = decode_for_display(path);
        if (!decoded) return fail(open_failed_text(decoded.error()));
        canvas = TRY(to_rgba8_canvas(*decoded));
    }

    // The logo path is trimmed first (blank means no logo), so it is checked here rather than by
    // the dispatcher's path column.
    const std::string logo_file = logo_path ? trimmed(*logo_path) : std::string();
    // A logo takes precedence over the text. The font is then neither needed nor looked up, so a
    // logo mark does not depend on an installed font.
    if (!logo_file.empty()) {
        if (auto problem = path_arg_problem(logo_file)) return args.invalid("logoPath", *problem);
        auto logo = decode_for_display(logo_file);
        if (!logo) return fail(format_text("读取 Logo 失败: {}", logo.error()));
        TRY_VOID(stamp_watermark(*canvas, spec, nullptr, &*logo));
    } else {
        TRY_VOID(stamp_watermark(*canvas, spec, watermark_font(), nullptr));
    }
    // The command takes no quality argument, so the value is fixed here.
    TRY_VOID(encode_image(canvas, out.file(), 95));
    return json(TRY(out.commit()));
}

Result<json> convert_image_cmd(const Args& args, Context&) {
    auto source = TRY(args.get<std::string>("sourcePath"));
    auto target = TRY(args.get<std::string>("targetPath"));
    auto format_arg = TRY(args.get<std::string>("format"));
    auto quality = TRY(args.opt<std::uint8_t>("quality"));
    auto save_as_new = TRY(args.opt<bool>("saveAsNew"));

    EditOutput out = TRY(EditOutput::begin(source, target, save_as_new.value_or(false)));
    DecodedImage img = TRY(decode_for_display(source));
    // Here the format argument picks the encoder, whatever the extension of the target path. It is
    // lowered first, so "JPG" works, while the error below quotes it as it was given.
    const auto format = edit_format(ascii_lower(format_arg));
    if (!format) return fail(format_text("不支持的转换格式: {}", format_arg));
    TRY_VOID(encode_to_file(img, *format, out.file(), jpeg_quality(quality.value_or(92))));
    return json(TRY(out.commit()));
}

}  // namespace

void register_edit_commands(Dispatcher& d) {
    d.add("resize_image_cmd", resize_image_cmd);
    d.add("compress_image_cmd", compress_image_cmd);
    d.add("add_watermark_cmd", add_watermark_cmd);
    d.add("convert_image_cmd", convert_image_cmd);
}

}  // namespace vistelo

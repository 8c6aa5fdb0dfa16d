// Routing a file to its decoder, the reader's format table and content sniffing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "core/src/exif_orientation.h"
#include "core/src/file_scanner.h"
#include "core/src/image_loader.h"
#include "core/src/image_loader/codecs.h"
#include "core/src/image_loader/ffmpeg.h"
#include "core/src/image_loader/raw.h"
#include "core/src/image_ops/orient.h"

namespace vistelo {

namespace {

// A path whose extension is not in the format table is on no road, so the answer is false.
bool road_is(std::string_view path, DecodeRoad road) {
    const FormatEntry* f = format_of_path(path);
    return f && f->road == road;
}

Result<int> open_read(const std::string& path) { return codec::open_regular_file(path); }

// Opens the file with the extension's format, without sniffing.
Result<OpenedImage> open_by_extension(const std::string& path) {
    // An extension that is unknown, or known but without a codec, fails here before the file is
    // opened.
    auto format = image_format_from_ext(lower_extension(path));
    if (!format) return fail(unknown_format_text(path));
    int fd = TRY(open_read(path));
    return OpenedImage(fd, *format, path);
}

// The reader format whose signature starts the file's first 16 bytes, if any.
Result<std::optional<ImageFormat>> sniff_file(const OpenedImage& image) {
    std::uint8_t head[16];
    std::size_t n = TRY(codec::read_at(image.fd(), 0, head, sizeof head));
    return sniff_image_format(head, n);
}

// Null means no replacement is set and decode_external runs the built-in function. Both hooks
// serve decode_for_display alone; direct calls to the underlying decoders bypass them.
std::atomic<ExternalDecodeFn> g_raw_full{nullptr};
std::atomic<ExternalDecodeFn> g_ffmpeg_full{nullptr};

// These two wrappers fix the extra arguments so that the decoders fit the ExternalDecodeFn
// signature.
Result<DecodedImage> raw_full(const std::string& path) {
    return decode_raw_with_dcraw(path, false);
}
Result<DecodedImage> ffmpeg_full(const std::string& path) {
    return decode_with_ffmpeg(path, false, 0);
}

Result<DecodedImage> decode_external(const std::atomic<ExternalDecodeFn>& hook,
                                     ExternalDecodeFn real, const std::string& path) {
    // Loaded once, so the pointer tested is the pointer called even if the hook changes in
    // between. The acquire pairs with the release in set_external_decoders.
    if (auto fn = hook.load(std::memory_order_acquire)) return fn(path);
    return real(path);
}

}  // namespace

// Content that matches a format without a codec gives an empty result, just like content that
// matches nothing.
std::optional<ImageFormat> sniff_image_format(const std::uint8_t* p, std::size_t n) {
    const FormatEntry* f = format_for_content({p, n}, true);
    return f ? f->codec : std::nullopt;
}

OpenedImage::~OpenedImage() {
    if (fd_ >= 0) ::close(fd_);
}

bool is_svg_ext(std::string_view path) { return road_is(path, DecodeRoad::Svg); }
bool is_ffmpeg_format(std::string_view path) { return road_is(path, DecodeRoad::Ffmpeg); }
// Looks at the extension itself and not just its format, so two extensions of one format can give
// different answers.
bool needs_external_decoder_ext(std::string_view path) {
    const FormatEntry* f = format_of_path(path);
    if (!f) return false;
    const auto& exts = f->component_extensions;
    return std::find(exts.begin(), exts.end(), lower_extension(path)) != exts.end();
}
bool is_jpeg_or_png_ext(std::string_view path) {
    const FormatEntry* f = format_of_path(path);
    return f && (f->id == FormatId::Jpeg || f->id == FormatId::Png);
}
bool needs_conversion(std::string_view path) {
    const FormatEntry* f = format_of_path(path);
    return f && f->view == ViewCopy::Converted;
}

std::optional<ImageFormat> image_format_from_ext(std::string_view e) {
    const FormatEntry* f = format_for_extension(e);
    return f ? f->codec : std::nullopt;
}

std::string unknown_format_text(std::string_view path) {
    std::string_view ext;
    if (!file_extension(path, ext)) return "无法从文件名判断图片格式: 没有扩展名";
    return format_text("无法识别的图片格式: .{}", ext);
}

// The extension decides first. Without a known one the content must identify the file; for JPEG
// and PNG names the content can overrule the name; other known extensions are taken at their word
// and not sniffed.
Result<OpenedImage> open_image_with_format(const std::string& path) {
    if (!format_of_path(path)) {
        // Jpeg is a placeholder that gives the descriptor an owner while the content is read. It
        // does not reach the caller: the paths below either fail or return the sniffed format.
        OpenedImage image(TRY(open_read(path)), ImageFormat::Jpeg, path);
        auto sniffed = TRY(sniff_file(image));
        if (!sniffed) return fail(unknown_format_text(path));
        return OpenedImage(image.release(), *sniffed, path);
    }
    OpenedImage image = TRY(open_by_extension(path));
    if (!is_jpeg_or_png_ext(path)) return image;
    auto sniffed = TRY(sniff_file(image));
    // Unrecognised content keeps the extension's format and leaves the verdict to the decoder. PNG
    // bytes in a file named .jpg go on to the next line and come back as PNG.
    if (!sniffed || *sniffed == image.format()) return image;
    // The open descriptor moves to the new object, so the file is not opened a second time.
    return OpenedImage(image.release(), *sniffed, path);
}

// Here the content wins for every extension, and the extension serves only as the fallback when no
// signature matches.
Result<OpenedImage> open_image_detect_format(const std::string& path) {
    const auto by_ext = image_format_from_ext(lower_extension(path));
    int fd = TRY(open_read(path));
    OpenedImage image(fd, by_ext.value_or(ImageFormat::Jpeg), path);
    if (auto sniffed = TRY(sniff_file(image))) return OpenedImage(image.release(), *sniffed, path);
    // Must come before the final return, or an image with the placeholder format would get out.
    if (!by_ext) return fail(unknown_format_text(path));
    return image;
}

// Takes the image by value, so its descriptor is closed once the header has been read. Callers
// that still need the file must open it again.
Result<ImageHeader> decoder_header(OpenedImage image) {
    const codec::Header h = TRY(format_entry(image.format()).read_header(image.fd(), image.path()));
    return ImageHeader{h.width, h.height, h.type};
}

Result<std::pair<std::uint32_t, std::uint32_t>> decoder_dimensions(OpenedImage image) {
    const ImageHeader h = TRY(decoder_header(std::move(image)));
    return std::make_pair(h.width, h.height);
}

// Consumes the image as decoder_header does. A format may be in the table without a decode
// function, which is reported by name instead of calling null.
Result<DecodedImage> decode_opened(OpenedImage image, std::uint32_t target_long) {
    const FormatEntry& f = format_entry(image.format());
    if (!f.decode) return fail(format_text("{} 解码器不可用", f.name));
    return f.decode(image.fd(), image.path(), target_long);
}

// Trusts the extension without sniffing and returns the picture without applying Exif orientation.
// The RAW path uses it to read the file its decoder wrote.
Result<DecodedImage> decode_image_file(const std::string& path, std::uint32_t target_long) {
    return decode_opened(TRY(open_by_extension(path)), target_long);
}

std::string open_failed_text(std::string_view message) {
    constexpr std::string_view prefix = "打开图片失败: ";
    // Text that already carries the prefix is left alone, so an error passing through here twice
    // shows it once.
    if (message.starts_with(prefix)) return std::string(message);
    return std::string(prefix) + std::string(message);
}

std::string raw_result_error_text(std::string_view reader_error) {
    return format_text("RAW 解码结果解析失败: {}", reader_error);
}

// A null member brings the built-in decoder back for that road.
void set_external_decoders(ExternalDecoders decoders) {
    g_raw_full.store(decoders.raw_full, std::memory_order_release);
    g_ffmpeg_full.store(decoders.ffmpeg_full, std::memory_order_release);
}

// Picks the road by extension; an unknown one falls to the codecs road, where the content is
// sniffed. Only that road uses target_long and applies Exif orientation here; the others return
// what their decoder produced.
Result<DecodedImage> decode_for_display(const std::string& path, std::uint32_t target_long) {
    const FormatEntry* format = format_of_path(path);
    switch (format ? format->road : DecodeRoad::Codecs) {
        case DecodeRoad::Svg: return codec::decode_svg_file(path);
        case DecodeRoad::Jxl: return codec::decode_jxl_file(path);
        case DecodeRoad::Raw: return decode_external(g_raw_full, raw_full, path);
        case DecodeRoad::Ffmpeg: return decode_external(g_ffmpeg_full, ffmpeg_full, path);
        case DecodeRoad::Codecs: break;
    }

    auto opened = open_image_with_format(path);
    if (!opened) return fail(open_failed_text(opened.error()));
    auto picture = decode_opened(std::move(*opened), target_long);
    if (!picture) return fail(open_failed_text(picture.error()));
    if (auto orientation = read_exif_orientation(path))
        return apply_orientation(*picture, *orientation);
    return picture;
}

}  // namespace vistelo

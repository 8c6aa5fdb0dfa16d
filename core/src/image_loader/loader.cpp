// Routing a file to its decoder, the reader's format table and content sniffing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/src/exif_orientation.h"
#include "core/src/file_scanner.h"
#include "core/src/image_loader.h"
#include "core/src/image_loader/codecs.h"
#include "core/src/image_loader/ffmpeg.h"
#include "core/src/image_loader/raw.h"
#include "core/src/image_ops/orient.h"
#include "base/text.h"

namespace vistelo {

namespace {

template <std::size_t N>
bool ext_in(std::string_view path, const std::string_view (&list)[N]) {
    auto ext = lower_extension(path);
    if (ext.empty()) return false;
    return std::find(std::begin(list), std::end(list), ext) != std::end(list);
}

constexpr std::string_view kSvgExts[] = {"svg", "svgz"};
constexpr std::string_view kFfmpegExts[] = {"psd", "heic", "heif", "avif"};
constexpr std::string_view kJpegPngExts[] = {"jpg", "jpeg", "png"};

const char* format_name(ImageFormat f) {
    switch (f) {
        case ImageFormat::Jpeg: return "JPEG";
        case ImageFormat::Png: return "PNG";
        case ImageFormat::Gif: return "GIF";
        case ImageFormat::Webp: return "WebP";
        case ImageFormat::Tiff: return "TIFF";
        case ImageFormat::Bmp: return "BMP";
        case ImageFormat::Ico: return "ICO";
        case ImageFormat::Jxl: return "JPEG XL";
    }
    return "?";
}

Result<int> open_read(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    return fd;
}

// Opens the file with the extension's format, without sniffing.
Result<OpenedImage> open_by_extension(const std::string& path) {
    auto format = image_format_from_ext(lower_extension(path));
    if (!format) return fail(unknown_format_text(path));
    int fd = TRY(open_read(path));
    return OpenedImage(fd, *format, path);
}

std::atomic<ExternalDecodeFn> g_raw_full{nullptr};
std::atomic<ExternalDecodeFn> g_ffmpeg_full{nullptr};

Result<DecodedImage> raw_full(const std::string& path) { return decode_raw_with_dcraw(path, false); }
Result<DecodedImage> ffmpeg_full(const std::string& path) { return decode_with_ffmpeg(path, false, 0); }

Result<DecodedImage> decode_external(const std::atomic<ExternalDecodeFn>& hook, ExternalDecodeFn real,
                                     const std::string& path) {
    if (auto fn = hook.load(std::memory_order_acquire)) return fn(path);
    return real(path);
}

}  // namespace

std::optional<ImageFormat> sniff_image_format(const std::uint8_t* p, std::size_t n) {
    auto starts = [&](std::initializer_list<int> sig) {
        if (n < sig.size()) return false;
        std::size_t i = 0;
        for (int b : sig) {
            if (b >= 0 && p[i] != b) return false;
            ++i;
        }
        return true;
    };
    if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return ImageFormat::Png;
    if (starts({0xFF, 0xD8, 0xFF})) return ImageFormat::Jpeg;
    if (starts({'G', 'I', 'F', '8', '7', 'a'}) || starts({'G', 'I', 'F', '8', '9', 'a'}))
        return ImageFormat::Gif;
    if (starts({'R', 'I', 'F', 'F', -1, -1, -1, -1, 'W', 'E', 'B', 'P'})) return ImageFormat::Webp;
    if (starts({'I', 'I', 0x2A, 0x00}) || starts({'M', 'M', 0x00, 0x2A})) return ImageFormat::Tiff;
    if (starts({0x00, 0x00, 0x01, 0x00})) return ImageFormat::Ico;
    if (starts({0xFF, 0x0A}) ||
        starts({0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A}))
        return ImageFormat::Jxl;
    if (starts({'B', 'M'})) return ImageFormat::Bmp;
    return std::nullopt;
}

OpenedImage::~OpenedImage() {
    if (fd_ >= 0) ::close(fd_);
}

bool is_svg_ext(std::string_view path) { return ext_in(path, kSvgExts); }
bool is_ffmpeg_format(std::string_view path) { return ext_in(path, kFfmpegExts); }
bool needs_external_decoder_ext(std::string_view path) { return ext_in(path, kExternalDecoderExts); }
bool is_jpeg_or_png_ext(std::string_view path) { return ext_in(path, kJpegPngExts); }
bool needs_conversion(std::string_view path) {
    return is_svg_ext(path) || needs_external_decoder_ext(path) ||
           is_raw_extension(lower_extension(path));
}

std::optional<ImageFormat> image_format_from_ext(std::string_view e) {
    if (e == "jpg" || e == "jpeg" || e == "jpe" || e == "jfif") return ImageFormat::Jpeg;
    if (e == "png") return ImageFormat::Png;
    if (e == "gif") return ImageFormat::Gif;
    if (e == "webp") return ImageFormat::Webp;
    if (e == "tif" || e == "tiff") return ImageFormat::Tiff;
    if (e == "bmp") return ImageFormat::Bmp;
    if (e == "ico") return ImageFormat::Ico;
    if (e == "jxl") return ImageFormat::Jxl;
    return std::nullopt;
}

std::string unknown_format_text(std::string_view path) {
    std::string_view ext;
    if (!file_extension(path, ext)) return "无法从文件名判断图片格式: 没有扩展名";
    return format_text("无法识别的图片格式: .{}", ext);
}

Result<OpenedImage> open_image_with_format(const std::string& path) {
    OpenedImage image = TRY(open_by_extension(path));
    if (!is_jpeg_or_png_ext(path)) return image;
    std::uint8_t head[16];
    std::size_t n = TRY(codec::read_at(image.fd(), 0, head, sizeof head));
    auto sniffed = sniff_image_format(head, n);
    if (!sniffed || *sniffed == image.format()) return image;
    return OpenedImage(image.release(), *sniffed, path);
}

Result<OpenedImage> open_image_detect_format(const std::string& path) {
    const auto by_ext = image_format_from_ext(lower_extension(path));
    int fd = TRY(open_read(path));
    OpenedImage image(fd, by_ext.value_or(ImageFormat::Jpeg), path);
    std::uint8_t head[16];
    std::size_t n = TRY(codec::read_at(image.fd(), 0, head, sizeof head));
    if (auto sniffed = sniff_image_format(head, n)) return OpenedImage(image.release(), *sniffed, path);
    if (!by_ext) return fail(unknown_format_text(path));
    return image;
}

Result<ImageHeader> decoder_header(OpenedImage image) {
    using namespace codec;
    const int fd = image.fd();
    std::uint8_t head[128];
    auto head_bytes = [&]() -> Result<Bytes> {
        const std::size_t n = TRY(read_at(fd, 0, head, sizeof head));
        return Bytes(head, n);
    };
    Header h{};
    switch (image.format()) {
        case ImageFormat::Jpeg: h = TRY(jpeg_header(fd)); break;
        case ImageFormat::Png: h = TRY(png_header(fd)); break;
        case ImageFormat::Gif: h = TRY(gif_header(TRY(head_bytes()))); break;
        case ImageFormat::Webp: h = TRY(webp_header(TRY(head_bytes()).first(std::min<std::size_t>(64, sizeof head)))); break;
        case ImageFormat::Tiff: h = TRY(tiff_header(fd, image.path().c_str())); break;
        case ImageFormat::Bmp: h = TRY(bmp_header(TRY(head_bytes()))); break;
        case ImageFormat::Ico: h = TRY(ico_header(fd)); break;
        case ImageFormat::Jxl: h = TRY(jxl_header(fd)); break;
    }
    return ImageHeader{h.width, h.height, h.type};
}

Result<std::pair<std::uint32_t, std::uint32_t>> decoder_dimensions(OpenedImage image) {
    const ImageHeader h = TRY(decoder_header(std::move(image)));
    return std::make_pair(h.width, h.height);
}

Result<DecodedImage> decode_opened(OpenedImage image, std::uint32_t target_long) {
    using namespace codec;
    const int fd = image.fd();
    switch (image.format()) {
        case ImageFormat::Gif: return decode_gif(fd);
        case ImageFormat::Tiff: return decode_tiff(fd, image.path().c_str());
        default: break;
    }
    FileBytes file = TRY(read_all(fd));
    switch (image.format()) {
        case ImageFormat::Jpeg: return decode_jpeg(file.bytes(), target_long);
        case ImageFormat::Png: return decode_png(file.bytes());
        case ImageFormat::Webp: return decode_webp(file.bytes());
        case ImageFormat::Bmp: return decode_bmp(file.bytes());
        case ImageFormat::Ico: return decode_ico(file.bytes());
        case ImageFormat::Jxl: return decode_jxl(file.bytes());
        default: break;
    }
    return fail(format_text("{} 解码器不可用", format_name(image.format())));
}

Result<DecodedImage> decode_image_file(const std::string& path) {
    return decode_opened(TRY(open_by_extension(path)));
}

std::string raw_result_error_text(std::string_view reader_error) {
    return format_text("RAW 解码结果解析失败: {}", reader_error);
}

void set_external_decoders(ExternalDecoders decoders) {
    g_raw_full.store(decoders.raw_full, std::memory_order_release);
    g_ffmpeg_full.store(decoders.ffmpeg_full, std::memory_order_release);
}

Result<DecodedImage> decode_for_display(const std::string& path, std::uint32_t target_long) {
    if (is_svg_ext(path)) return codec::decode_svg_file(path);
    const std::string ext = lower_extension(path);
    if (ext == "jxl") return codec::decode_jxl_file(path);
    if (is_raw_extension(ext)) return decode_external(g_raw_full, raw_full, path);
    if (needs_external_decoder_ext(path)) return decode_external(g_ffmpeg_full, ffmpeg_full, path);

    auto opened = open_image_with_format(path);
    if (!opened) return fail(format_text("打开图片失败: {}", opened.error()));
    auto picture = decode_opened(std::move(*opened), target_long);
    if (!picture) return fail(format_text("打开图片失败: {}", picture.error()));
    if (auto orientation = read_exif_orientation(path))
        return apply_orientation(*picture, *orientation);
    return picture;
}

}  // namespace vistelo

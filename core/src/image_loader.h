// Decoding every supported file into a `DecodedImage`, the extension classes that route files to
// their decoder, the header-only size reader and the single-entry cache of the last picture an
// external decoder produced.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "core/src/decoded_image.h"
#include "core/src/image_loader/formats.h"

namespace vistelo {

// ---- Extension classes, read from the formats table (image_loader/formats.h). Each is false for
// a path without extension or with an extension that is not valid UTF-8; otherwise the
// lower-cased extension is compared exactly. The RAW class is
// is_raw_extension(lower_extension(path)) from file_scanner.h.
bool is_svg_ext(std::string_view path);                  // svg, svgz
bool is_ffmpeg_format(std::string_view path);            // psd, heic, heif, avif
bool needs_external_decoder_ext(std::string_view path);  // the entries' component extensions
bool is_jpeg_or_png_ext(std::string_view path);          // jpg, jpeg, png
bool needs_conversion(std::string_view path);            // svg, external or RAW

// ---- The image reader: the raster codecs, format chosen from the extension.

// The format the codecs assign to a lower-case extension, or none when they do not know it.
std::optional<ImageFormat> image_format_from_ext(std::string_view lower_ext);
// The format whose signature starts the `n` bytes at `head`, if any the codecs know.
std::optional<ImageFormat> sniff_image_format(const std::uint8_t* head, std::size_t n);

// The error text of an extension the codecs do not know.
std::string unknown_format_text(std::string_view path);

// One decode may allocate at most this much for the decoded picture; the check uses the full
// size even where a scaled decode would need less.
inline constexpr std::uint64_t kDecodeLimitBytes = 512ull * 1024 * 1024;

// An open file with the format its reader will use. Move-only; closes the file when dropped.
class OpenedImage {
  public:
    OpenedImage(int fd, ImageFormat format, std::string path)
        : fd_(fd), format_(format), path_(std::move(path)) {}
    OpenedImage(OpenedImage&& o) noexcept
        : fd_(o.fd_), format_(o.format_), path_(std::move(o.path_)) {
        o.fd_ = -1;
    }
    OpenedImage& operator=(OpenedImage&&) = delete;
    OpenedImage(const OpenedImage&) = delete;
    ~OpenedImage();

    int fd() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    ImageFormat format() const { return format_; }
    const std::string& path() const { return path_; }

  private:
    int fd_;
    ImageFormat format_;
    std::string path_;
};

// Opens the file with the format of its extension. For jpg, jpeg and png the first 16 bytes
// decide instead when they hold a signature the codecs know (a PNG saved as .jpg decodes as PNG);
// no other named extension is sniffed. A file whose extension no format names (.jfif, none at
// all) is opened by its signature alone, as the user may open any file directly. Errors are the
// reader's text (the caller adds its prefix).
Result<OpenedImage> open_image_with_format(const std::string& path);

// Opens the file with the format its content shows, whatever its name, else the extension's (the
// image information's road, which reports the real format behind a misleading name).
Result<OpenedImage> open_image_detect_format(const std::string& path);

// The content format whose signature starts `head` (16 bytes are enough), named by its first
// file extension upper-cased: PNG, JPG, GIF, WEBP, PBM (the portable anymap family), TIFF, DDS,
// BMP, ICO, HDR, EXR, FF (farbfeld), AVIF, QOI or PCX, whether the codecs decode it or not.
// Targa files carry no signature and are never named.
std::optional<std::string_view> content_format_name(std::span<const std::uint8_t> head);

// What the header says, read without decoding pixels: the size as stored (before EXIF
// orientation; JPEG XL sizes are upright, as its decoder turns pictures itself) and the colour
// type a decode gives.
struct ImageHeader {
    std::uint32_t width = 0, height = 0;
    ColorType color_type = ColorType::Rgb8;
};
Result<ImageHeader> decoder_header(OpenedImage image);

// decoder_header without the colour type.
Result<std::pair<std::uint32_t, std::uint32_t>> decoder_dimensions(OpenedImage image);

// Decodes pixels as stored (no orientation). `target_long` > 0 says the caller will scale the
// result to fit inside target_long × target_long right away; a JPEG at least twice that size is
// then decoded with DCT scaling, so the result may be smaller than the file's size but its long
// edge stays at least target_long. Errors are the reader's text.
Result<DecodedImage> decode_opened(OpenedImage image, std::uint32_t target_long = 0);

// The image codecs alone, format from the extension (no sniffing), no orientation. Errors are
// the reader's text without prefix. `target_long` as in decode_opened.
Result<DecodedImage> decode_image_file(const std::string& path, std::uint32_t target_long = 0);

// The full-size upright picture of any supported file: SVG renderer, JPEG XL decoder, RAW and
// FFmpeg components through the hooks below, else the image reader plus EXIF orientation.
// `target_long` as in decode_opened (only JPEG files use it).
Result<DecodedImage> decode_for_display(const std::string& path, std::uint32_t target_long = 0);

// "打开图片失败: {message}": what every reader of a picture says when it cannot open or decode
// one. A message that already says so (decode_for_display's own) is passed on as it stands, so
// that a caller wrapping a decoder's failure never repeats the prefix.
std::string open_failed_text(std::string_view message);

// The error text of a failed decode of the RAW decoder's output.
std::string raw_result_error_text(std::string_view reader_error);

// ---- External decoders. decode_for_display hands RAW files to decode_raw_with_dcraw(path,
// false) and FFmpeg-class files to decode_with_ffmpeg(path, false, 0). Tests may put stand-ins in
// their place; a null member gives the real decoder back.
using ExternalDecodeFn = Result<DecodedImage> (*)(const std::string& path);
struct ExternalDecoders {
    ExternalDecodeFn raw_full = nullptr;
    ExternalDecodeFn ffmpeg_full = nullptr;
};
void set_external_decoders(ExternalDecoders decoders);

// ---- The single-entry cache of the last full-size picture decoded through FFmpeg or the RAW
// decoder. `mtime` is the file's last-write time in nanoseconds since the epoch.
std::optional<DecodedImage> decoded_cache_lookup(const std::string& canonical_path,
                                                 std::int64_t mtime, std::uint64_t size);
// Replaces the entry (the old picture is released once its other holders let go).
void decoded_cache_store(std::string canonical_path, std::int64_t mtime, std::uint64_t size,
                         DecodedImage image);

}  // namespace vistelo

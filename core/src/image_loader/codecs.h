// What the per-format decoders of the image reader share. Internal to the image core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "core/src/decoded_image.h"

namespace vistelo::codec {

using Bytes = std::span<const std::uint8_t>;
using Size = std::pair<std::uint32_t, std::uint32_t>;
// What a header tells without decoding: the stored size and the colour type a decode gives.
struct Header {
    std::uint32_t width, height;
    ColorType type;
};
using MutableImage = std::shared_ptr<ImageBuffer>;

// The whole file behind `fd`, read from offset 0 into one uninitialised allocation.
struct FileBytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    Bytes bytes() const { return {data.get(), size}; }
};
Result<FileBytes> read_all(int fd);
// Opens `path` for reading without waiting on it and refuses anything but a regular file: a
// named pipe or a device would block the open or the reads forever. Errors are the sentence the
// user reads (permission denied, not a regular file, or the system's text).
Result<int> open_regular_file(const std::string& path);
// The whole of a small file (a record or a manifest) through open_regular_file; fails when it
// holds more than `max_bytes`.
Result<std::string> read_small_file(const std::string& path, std::size_t max_bytes);
std::string not_regular_file_text(std::string_view path);
// Reads up to `len` bytes at `offset`; answers how many it got (short only at the end of file).
Result<std::size_t> read_at(int fd, std::uint64_t offset, void* buf, std::size_t len);

// Refuses a picture whose pixels would need more than the per-decode limit.
Result<void> check_decode_limit(std::uint64_t width, std::uint64_t height, ColorType type);
// check_decode_limit, then one allocation of the picture.
Result<MutableImage> new_image(ColorType type, std::uint32_t width, std::uint32_t height);

std::string truncated_text();  // "file ended early" in the reader's words

inline std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// Per-format decoders. Memory-based ones take the whole file; errors are the reader's text.
Result<DecodedImage> decode_jpeg(Bytes data, std::uint32_t target_long);
Result<Header> jpeg_header(int fd);

Result<DecodedImage> decode_png(Bytes data);
// The PNG that starts at `offset` of the file (an icon entry may hold one).
Result<Header> png_header(int fd, std::uint64_t offset = 0);

Result<DecodedImage> decode_webp(Bytes data);
Result<Header> webp_header(Bytes head);  // the first 64 bytes or fewer at the end of file

Result<DecodedImage> decode_gif(int fd);
Result<Header> gif_header(Bytes head);

Result<DecodedImage> decode_tiff(int fd, const char* name);
Result<Header> tiff_header(int fd, const char* name);

// `data` is a whole BMP file (with its 14-byte file header).
Result<DecodedImage> decode_bmp(Bytes data);
Result<Header> bmp_header(Bytes head);  // the first 128 bytes or fewer
// A device-independent bitmap as an icon holds it: no file header, height doubled, followed by
// the 1-bit AND mask.
Result<DecodedImage> decode_ico_dib(Bytes dib);

Result<DecodedImage> decode_ico(Bytes data);
Result<Header> ico_header(int fd);

Result<DecodedImage> decode_jxl(Bytes data);
// The routes of decode_for_display for SVG/SVGZ and JPEG XL files, with their own error texts.
Result<DecodedImage> decode_jxl_file(const std::string& path);
Result<DecodedImage> decode_svg_file(const std::string& path);
Result<Header> jxl_header(int fd);  // upright size: the decoder turns the picture itself

}  // namespace vistelo::codec

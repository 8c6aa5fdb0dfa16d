// Every image format the viewer knows, one entry each: its name, the extensions the folder
// listing and the loader know it by, its signature, how its header is read and its pixels
// decoded, and whether the web view shows the file itself. Every list of formats reads this table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/src/decoded_image.h"

namespace vistelo {

namespace codec {
struct Header;
}

// The formats the image reader (the raster codecs) decodes.
enum class ImageFormat : std::uint8_t { Jpeg, Png, Gif, Webp, Tiff, Bmp, Ico, Jxl };

enum class FormatId : std::uint8_t {
    Jpeg,
    Png,
    Bmp,
    Gif,
    Webp,
    Tiff,
    Ico,
    Svg,
    Heif,
    Avif,
    Jxl,
    Psd,
    Raw
};

// Where decode_for_display sends a file of the format.
enum class DecodeRoad : std::uint8_t {
    Codecs,  // the image reader, then the EXIF orientation
    Svg,     // the SVG renderer
    Jxl,     // the JPEG XL decoder, which turns the picture itself
    Raw,     // the RAW decoder component
    Ffmpeg,  // the FFmpeg component
};

// What the web view is given for a file of the format.
enum class ViewCopy : std::uint8_t {
    None,       // the file itself
    ViewPng,    // a view PNG made from the file: the web view cannot show the format
    Converted,  // the conversion road's picture: the file needs our decoder (or a component)
};

// `bytes` at offset 0 and, when `also` is not empty, `also` at offset `also_at`.
struct Signature {
    std::string_view bytes;
    std::size_t also_at = 0;
    std::string_view also = {};
};

struct FormatEntry {
    FormatId id;
    std::string_view name;  // in error texts: "JPEG", "WebP", "JPEG XL" ...
    // The content format's name as the image information reports it (its first extension
    // upper-cased); empty when the content sniffing does not name it.
    std::string_view content_name = {};
    std::span<const std::string_view> extensions;  // lower-case, in listing order
    // Those of `extensions` that need an optional external component (FFmpeg or the RAW decoder).
    std::span<const std::string_view> component_extensions = {};
    std::span<const Signature> signatures = {};  // any one of them identifies the content
    DecodeRoad road;
    std::optional<ImageFormat> codec = std::nullopt;  // the image reader's format, if it reads it
    // The image reader's header read and decode of an open file (`target_long` as in
    // decode_opened); null for formats the reader does not know.
    Result<codec::Header> (*read_header)(int fd, const std::string& path) = nullptr;
    Result<DecodedImage> (*decode)(int fd, const std::string& path,
                                   std::uint32_t target_long) = nullptr;
    ViewCopy view;
};

// The table, in the order signatures are tried.
std::span<const FormatEntry> image_formats();

// The entry whose extensions hold `lower_ext`; null for an extension no format names.
const FormatEntry* format_for_extension(std::string_view lower_ext);
// The entry of `path`'s extension (lower-cased; see lower_extension); null when none names it.
const FormatEntry* format_of_path(std::string_view path);
// The entry of a format the image reader decodes.
const FormatEntry& format_entry(ImageFormat format);
// The first entry one of whose signatures starts `head`; `reader_only` skips the formats the
// image reader does not decode.
const FormatEntry* format_for_content(std::span<const std::uint8_t> head, bool reader_only);

// The extensions the folder listing shows, RAW included: every entry's, in table order.
std::span<const std::string_view> listed_extensions();

// The camera RAW extensions, in the order the page is given them.
inline constexpr std::string_view kRawImageExts[] = {
    "arw", "srf", "sr2", "cr2", "cr3", "crw", "nef", "nrw", "dng",
    "raf", "rw2", "rwl", "orf", "ori", "pef", "srw", "3fr", "fff",
    "iiq", "x3f", "mrw", "erf", "kdc", "dcr", "mos", "mef", "raw"};

}  // namespace vistelo

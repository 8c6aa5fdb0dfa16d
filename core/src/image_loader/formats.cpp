/*
 * Answers which format a file is by scanning one constant table from the top, by extension or by
 * leading bytes, and returns a pointer into that table. An entry for a format the image reader
 * handles carries two function pointers with one common signature each, and the small adapters
 * below fit the differing codec functions to them by dropping the arguments a codec has no use
 * for. Entries on the other roads leave those pointers null, so a caller has to look at `codec` or
 * `road` before calling through them. The first hit wins in both kinds of lookup, which makes the
 * order of the entries part of the behaviour.
 */
#include "core/src/image_loader/formats.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/src/file_scanner.h"
#include "core/src/image_loader/codecs.h"

namespace vistelo {

namespace {

using namespace std::string_view_literals;
using codec::Bytes;
using codec::Header;

// The image reader's roads for one format: header-only reads take the file or its first bytes,
// decodes the file (GIF and TIFF stream it, the rest read it whole).
template <Result<Header> (*Read)(Bytes), std::size_t HeadBytes>
Result<Header> header_from_head(int fd, const std::string&) {
    // The parser is handed only the `n` bytes that were read, not the whole buffer, so a short
    // file looks short to it. A GIF of 7 bytes gives n = 7: gif_header accepts the signature, then
    // reports a truncated file instead of reading stack bytes that were never filled.
    std::uint8_t head[HeadBytes];
    const std::size_t n = TRY(codec::read_at(fd, 0, head, sizeof head));
    return Read(Bytes(head, n));
}
// For parsers that choose their own read positions. ico_header, for one, follows an offset from
// the directory to anywhere in the file, which a fixed head could not cover.
template <Result<Header> (*Read)(int)>
Result<Header> header_from_fd(int fd, const std::string&) {
    return Read(fd);
}
// Leaves out the start offset that ico_header passes for a PNG held inside an icon.
Result<Header> png_header(int fd, const std::string&) { return codec::png_header(fd); }
Result<Header> tiff_header(int fd, const std::string& path) {
    return codec::tiff_header(fd, path.c_str());
}

// `target_long` is dropped here, so these formats come back at the size their decoder gives.
// Decode works on a view of `file`, which is gone when this returns; a decoder used here must not
// keep that view in its result.
template <Result<DecodedImage> (*Decode)(Bytes)>
Result<DecodedImage> decode_whole(int fd, const std::string&, std::uint32_t) {
    codec::FileBytes file = TRY(codec::read_all(fd));
    return Decode(file.bytes());
}
// The one adapter that passes `target_long` on to its codec; for the other formats a caller cannot
// count on a reduced picture.
Result<DecodedImage> decode_jpeg(int fd, const std::string&, std::uint32_t target_long) {
    codec::FileBytes file = TRY(codec::read_all(fd));
    return codec::decode_jpeg(file.bytes(), target_long);
}
Result<DecodedImage> decode_gif(int fd, const std::string&, std::uint32_t) {
    return codec::decode_gif(fd);
}
Result<DecodedImage> decode_tiff(int fd, const std::string& path, std::uint32_t) {
    return codec::decode_tiff(fd, path.c_str());
}

// Lookups compare these texts exactly, so they must be lower-case and without the dot. The table
// holds spans into the arrays, which therefore have to live as long as the table does.
constexpr std::string_view kJpegExts[] = {"jpg", "jpeg"};
constexpr std::string_view kPngExts[] = {"png"};
constexpr std::string_view kBmpExts[] = {"bmp"};
constexpr std::string_view kGifExts[] = {"gif"};
constexpr std::string_view kWebpExts[] = {"webp"};
constexpr std::string_view kTiffExts[] = {"tiff", "tif"};
constexpr std::string_view kIcoExts[] = {"ico"};
constexpr std::string_view kSvgExts[] = {"svg", "svgz"};
constexpr std::string_view kHeifExts[] = {"heic", "heif"};
constexpr std::string_view kAvifExts[] = {"avif"};
constexpr std::string_view kJxlExts[] = {"jxl"};
constexpr std::string_view kPsdExts[] = {"psd"};
// The RAW extensions whose files the component list counts as needing the RAW decoder.
constexpr std::string_view kRawComponentExts[] = {"cr2", "nef", "arw", "dng", "raf",
                                                  "rw2", "orf", "pef", "srw", "3fr"};

// The sv suffix matters for signatures with zero bytes: it takes the length from the literal, so
// the TIFF ones keep all 4 bytes. Built from a plain C string, the first would end after "MM", and
// the ICO one would be empty and match every file.
constexpr Signature kJpegSigs[] = {{"\xFF\xD8\xFF"sv}};
constexpr Signature kPngSigs[] = {{"\x89PNG\r\n\x1A\n"sv}};
constexpr Signature kBmpSigs[] = {{"BM"sv}};
constexpr Signature kGifSigs[] = {{"GIF89a"sv}, {"GIF87a"sv}};
// Bytes 4 to 7 hold the RIFF chunk size and are skipped. "RIFF" alone would also match other RIFF
// files such as WAV, so the second part at offset 8 decides.
constexpr Signature kWebpSigs[] = {{"RIFF"sv, 8, "WEBP"sv}};
constexpr Signature kTiffSigs[] = {{"MM\x00\x2A"sv}, {"II\x2A\x00"sv}};
constexpr Signature kIcoSigs[] = {{"\x00\x00\x01\x00"sv}};
// The box size of the file-type box varies; its first two bytes are zero for any sane size.
constexpr Signature kAvifSigs[] = {{"\x00\x00"sv, 4, "ftypavif"sv}};
// A bare code stream, or the container's signature box.
constexpr Signature kJxlSigs[] = {{"\xFF\x0A"sv}, {"\x00\x00\x00\x0CJXL \x0D\x0A\x87\x0A"sv}};

// Checked in this order when the content decides.
const FormatEntry kFormats[] = {
    {.id = FormatId::Jpeg,
     .name = "JPEG",
     .content_name = "JPG",
     .extensions = kJpegExts,
     .signatures = kJpegSigs,
     .road = DecodeRoad::Codecs,
     .codec = ImageFormat::Jpeg,
     .read_header = header_from_fd<codec::jpeg_header>,
     .decode = decode_jpeg,
     .view = ViewCopy::None},
    {.id = FormatId::Png,
     .name = "PNG",
     .content_name = "PNG",
     .extensions = kPngExts,
     .signatures = kPngSigs,
     .road = DecodeRoad::Codecs,
     .codec = ImageFormat::Png,
     .read_header = png_header,
     .decode = decode_whole<codec::decode_png>,
     .view = ViewCopy::None},
    {.id = FormatId::Bmp,
     .name = "BMP",
     .content_name = "BMP",
     .extensions = kBmpExts,
     .signatures = kBmpSigs,
     .road = DecodeRoad::Codecs,
     .codec = ImageFormat::Bmp,
     .read_header = header_from_head<codec::bmp_header, 128>,
     .decode = decode_whole<codec::decode_bmp>,
     .view = ViewCopy::None},
    {.id = FormatId::Gif,
     .name = "GIF",
     .content_name = "GIF",
     .extensions = kGifExts,
     .signatures = kGifSigs,
     .road = DecodeRoad::Codecs,
     .codec = ImageFormat::Gif,
     .read_header = header_from_head<codec::gif_header, 128>,
     .decode = decode_gif,
     .view = ViewCopy::None},
    {.id = FormatId::Webp,
     .name = "WebP",
     .content_name = "WEBP",
     .extensions = kWebpExts,
     .signatures = kWebpSigs,
     .road = DecodeRoad::Codecs,
     .codec = ImageFormat::Webp,
     .read_header = header_from_head<codec::webp_header, 64>,
     .decode = decode_whole<codec::decode_webp>,
     .view = ViewCopy::None},
    {.id = FormatId::Tiff,
     .name = "TIFF",
     .content_name = "TIFF",
     .extensions = kTiffExts,
     .signatures = kTiffSigs,
     .road = DecodeRoad::Codecs,
     .codec = ImageFormat::Tiff,
     .read_header = tiff_header,
     .decode = decode_tiff,
     .view = ViewCopy::ViewPng},
    {.id = FormatId::Ico,
     .name = "ICO",
     .content_name = "ICO",
     .extensions = kIcoExts,
     .signatures = kIcoSigs,
     .road = DecodeRoad::Codecs,
     .codec = ImageFormat::Ico,
     .read_header = header_from_fd<codec::ico_header>,
     .decode = decode_whole<codec::decode_ico>,
     .view = ViewCopy::None},
    {.id = FormatId::Svg,
     .name = "SVG",
     .extensions = kSvgExts,
     .road = DecodeRoad::Svg,
     .view = ViewCopy::Converted},
    {.id = FormatId::Heif,
     .name = "HEIF",
     .extensions = kHeifExts,
     .component_extensions = kHeifExts,
     .road = DecodeRoad::Ffmpeg,
     .view = ViewCopy::Converted},
    {.id = FormatId::Avif,
     .name = "AVIF",
     .content_name = "AVIF",
     .extensions = kAvifExts,
     .component_extensions = kAvifExts,
     .signatures = kAvifSigs,
     .road = DecodeRoad::Ffmpeg,
     .view = ViewCopy::Converted},
    {.id = FormatId::Jxl,
     .name = "JPEG XL",
     .extensions = kJxlExts,
     .signatures = kJxlSigs,
     .road = DecodeRoad::Jxl,
     .codec = ImageFormat::Jxl,
     .read_header = header_from_fd<codec::jxl_header>,
     .decode = decode_whole<codec::decode_jxl>,
     .view = ViewCopy::ViewPng},
    {.id = FormatId::Psd,
     .name = "PSD",
     .extensions = kPsdExts,
     .component_extensions = kPsdExts,
     .road = DecodeRoad::Ffmpeg,
     .view = ViewCopy::Converted},
    {.id = FormatId::Raw,
     .name = "RAW",
     .extensions = kRawImageExts,
     .component_extensions = kRawComponentExts,
     .road = DecodeRoad::Raw,
     .view = ViewCopy::Converted},
};

// A head too short to hold the bytes is a mismatch, not an error: "WEBP" at offset 8 needs 8 + 4 =
// 12 bytes, so a head of 11 fails before anything past its end is touched.
bool matches(std::span<const std::uint8_t> head, std::size_t offset, std::string_view bytes) {
    if (head.size() < offset + bytes.size()) return false;
    // Where char is signed, '\xFF' is -1 and would never equal the byte 255 after promotion to
    // int; the cast brings both sides to the same range.
    return std::equal(bytes.begin(), bytes.end(),
                      head.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool matches(std::span<const std::uint8_t> head, const Signature& sig) {
    return matches(head, 0, sig.bytes) &&
           (sig.also.empty() || matches(head, sig.also_at, sig.also));
}

}  // namespace

std::span<const FormatEntry> image_formats() { return kFormats; }

// The caller lowers the case first: "JPG" finds nothing, "jpg" finds the JPEG entry. The result
// points into the static table and stays valid for the whole run.
const FormatEntry* format_for_extension(std::string_view lower_ext) {
    if (lower_ext.empty()) return nullptr;
    for (const auto& f : kFormats)
        if (std::find(f.extensions.begin(), f.extensions.end(), lower_ext) != f.extensions.end())
            return &f;
    return nullptr;
}

const FormatEntry* format_of_path(std::string_view path) {
    return format_for_extension(lower_extension(path));
}

// An empty `codec` never equals a format, so entries on the SVG, FFmpeg and RAW roads are passed
// over. A new ImageFormat value needs a table entry as well, or it ends up with the JPEG
// functions.
const FormatEntry& format_entry(ImageFormat format) {
    for (const auto& f : kFormats)
        if (f.codec == format) return f;
    return kFormats[0];  // every reader format has an entry
}

// Twelve bytes of head are enough for the longest signatures in the table (WebP, AVIF and the JPEG
// XL container). With an AVIF head the result is the AVIF entry, or null when `reader_only` is
// set, because that entry has no `codec`.
const FormatEntry* format_for_content(std::span<const std::uint8_t> head, bool reader_only) {
    for (const auto& f : kFormats) {
        if (reader_only && !f.codec) continue;
        // SVG, HEIF, PSD and RAW have no signatures, so this loop does nothing for them and only
        // their extension can identify them.
        for (const auto& sig : f.signatures)
            if (matches(head, sig)) return &f;
    }
    return nullptr;
}

std::span<const std::string_view> listed_extensions() {
    // Built on the first call and kept, since the returned span points into this vector. The texts
    // themselves are not copied; the views refer to the constant arrays.
    static const std::vector<std::string_view> all = [] {
        std::vector<std::string_view> out;
        for (const auto& f : kFormats)
            out.insert(out.end(), f.extensions.begin(), f.extensions.end());
        return out;
    }();
    return all;
}

}  // namespace vistelo

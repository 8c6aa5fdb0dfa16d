/*
 * Gathers what is shown about an image file: name, time, format, colour type, EXIF summary and
 * pixel size. The size comes from the cheapest source that answers: the decoder's header or, for
 * camera RAW, the EXIF directories, then a stored record, and a full decode last. read_image_info
 * tries all of these, with an in-memory memo for externally probed sizes, and fails if none works;
 * read_file_meta takes a shorter road and leaves zeros instead. Sizes learned by decoding are
 * written to the dims cache, which both functions read.
 */
#include "core/src/image_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <numeric>

#include "base/text.h"
#include "core/src/exif_orientation.h"
#include "core/src/file_scanner.h"
#include "core/src/format_converter/cache_key.h"
#include "core/src/format_converter/cache_records.h"
#include "core/src/image_loader.h"
#include "core/src/image_loader/codecs.h"
#include "core/src/image_loader/ffmpeg.h"
#include "core/src/image_ops/orient.h"

namespace vistelo {

namespace fs = std::filesystem;

namespace {

using Size = std::pair<std::uint32_t, std::uint32_t>;

// TIFF photometric values for sensor mosaic data and for linear raw data; both mark a directory
// that still has to be developed into colour.
constexpr std::uint32_t kPhotometricCfa = 32803;
constexpr std::uint32_t kPhotometricLinearRaw = 34892;

// Judged by the extension alone; the content is not opened.
bool is_raw_path(std::string_view path) { return is_raw_extension(lower_extension(path)); }

struct ReadHeader {
    ImageHeader header;
    ImageFormat format;
};

// A zero side counts as no header, so callers can use both sides without checking them. The
// detected format is kept because it can differ from what the name suggests.
std::optional<ReadHeader> header_of(const std::string& path) {
    auto opened = open_image_detect_format(path);
    if (!opened) return std::nullopt;
    const ImageFormat format = opened->format();
    auto header = decoder_header(std::move(*opened));
    if (!header || header->width == 0 || header->height == 0) return std::nullopt;
    return ReadHeader{*header, format};
}

// The content format behind a jpg, jpeg or png name when it is another one.
std::optional<std::string> real_format_of(const std::string& path) {
    if (!is_jpeg_or_png_ext(path)) return std::nullopt;
    auto opened = codec::open_regular_file(path);
    if (!opened) return std::nullopt;
    const int fd = *opened;
    std::uint8_t head[16];
    auto n = codec::read_at(fd, 0, head, sizeof head);
    ::close(fd);
    if (!n) return std::nullopt;
    auto detected = content_format_name({head, *n});
    // The dereference relies on the extension test at the top, which lets only jpg, jpeg and png
    // names through.
    const std::string_view named = format_of_path(path)->content_name;
    // Unrecognised content is not reported as a mismatch.
    if (!detected || *detected == named) return std::nullopt;
    return std::string(*detected);
}

// Each missing field stays empty. The camera text joins make and model when both exist, otherwise
// it is whichever one is there. Orientation is not filled in here.
ExifInfo exif_summary(const ExifBlock& exif) {
    ExifInfo e;
    auto make = exif_field_string(exif, kExifMake, ExifImage::Primary);
    auto model = exif_field_string(exif, kExifModel, ExifImage::Primary);
    if (make && model)
        e.camera = format_text("{} {}", *make, *model);
    else if (make)
        e.camera = make;
    else
        e.camera = model;
    auto field = [&](ExifTag tag) { return exif_field_string(exif, tag, ExifImage::Primary); };
    e.lens = field(kExifLensModel);
    e.aperture = field(kExifFNumber);
    e.shutter = field(kExifExposureTime);
    e.iso = field(kExifPhotographicSensitivity);
    e.focal_length = field(kExifFocalLength);
    e.taken_at = field(kExifDateTimeOriginal);
    e.gps = exif_gps(exif);
    ExifFieldIterator it(exif);
    while (auto f = exif_field_strings_next(it)) e.raw_exif.push_back(std::move(*f));
    return e;
}

// Prefers the block that has already been read; the file is read again only when that block is
// absent or lacks the tag.
std::optional<std::uint16_t> orientation_of(const std::string& path,
                                            const Result<ExifBlock>& exif) {
    if (exif)
        if (auto v = exif_field_uint(*exif, kExifOrientation, ExifImage::Primary))
            return static_cast<std::uint16_t>(*v);
    return read_exif_orientation(path);
}

// Only the sides are exchanged: for a quarter-turn orientation 4000 x 3000 becomes 3000 x 4000.
// Without an orientation the size is unchanged.
Size upright(Size size, std::optional<std::uint16_t> orientation) {
    if (orientation && orientation_swaps_sides(*orientation)) std::swap(size.first, size.second);
    return size;
}

// Examples: 14-bit mosaic data with one sample per pixel gives Rgb16, a plain 12-bit grey image
// gives L16. Above 16 bits the answer is Rgb32F even for grey, and unknown depth gives nothing.
std::optional<ColorType> raw_color_type(const TiffDirectoryFacts& d) {
    const std::uint32_t bits = d.bits_per_sample;
    if (bits == 0) return std::nullopt;
    // Mosaic and linear raw data are developed into colour; only a plain grey image stays grey.
    const bool grey = d.samples_per_pixel == 1 && d.photometric != kPhotometricCfa &&
                      d.photometric != kPhotometricLinearRaw;
    if (bits <= 8) return grey ? ColorType::L8 : ColorType::Rgb8;
    if (bits <= 16) return grey ? ColorType::L16 : ColorType::Rgb16;
    return ColorType::Rgb32F;
}

// Steps 7c of the size roads for RAW and FFmpeg files: the camera's EXIF or the FFmpeg probe.
std::optional<Size> external_size(const std::string& path, const Result<ExifBlock>& exif) {
    // A RAW file ends here either way; without usable EXIF it is not handed to the FFmpeg probe.
    if (is_raw_path(path)) {
        if (!exif) return std::nullopt;
        auto main = raw_main_image(*exif);
        if (!main) return std::nullopt;
        return upright({main->width, main->height}, main->orientation);
    }
    if (is_ffmpeg_format(path)) return ffmpeg_probe_size(path);
    return std::nullopt;
}

}  // namespace

// Lookup and insert lock separately, so two threads may both miss and store the same key; the
// earlier entry then answers.
std::optional<std::pair<std::uint32_t, std::uint32_t>> DimsMemo::lookup(
    const std::string& key) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
        if (e.key == key) return Size{e.width, e.height};
    return std::nullopt;
}

void DimsMemo::insert(std::string key, std::uint32_t width, std::uint32_t height) {
    std::lock_guard lock(mutex_);
    // A full memo is emptied as a whole rather than evicting single entries; a lost size is simply
    // probed again.
    if (entries_.size() >= kCapacity) entries_.clear();
    entries_.push_back(Entry{std::move(key), width, height});
}

std::size_t DimsMemo::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// "photo.jpeg" gives "JPEG". An empty file name, a missing extension or one that is not valid
// UTF-8 gives "UNKNOWN".
std::string format_label(std::string_view path) {
    std::string_view ext;
    if (last_component(path).empty() || !file_extension(path, ext) || !is_valid_utf8(ext))
        return "UNKNOWN";
    // The extension is a view without a terminator, so its length is passed; GLib allocates the
    // result, which is freed after copying.
    gchar* upper = g_utf8_strup(ext.data(), static_cast<gssize>(ext.size()));
    std::string out = upper ? upper : "";
    g_free(upper);
    return out;
}

// Nanoseconds are only checked for sign, not printed. Times before 1970 and failed conversions
// give an empty text.
std::string local_time_text(std::int64_t seconds, std::int64_t nanoseconds) {
    if (seconds < 0 || nanoseconds < 0) return {};
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&t, &local)) return {};
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buf, n);
}

std::string megapixels_text(std::uint32_t width, std::uint32_t height) {
    char buf[48];
    // The cast comes first so that the product is formed in double; 100000 x 100000 would overflow
    // 32 bits. 6000 x 4000 gives "24.0 MP".
    std::snprintf(buf, sizeof buf, "%.1f MP", static_cast<double>(width) * height / 1'000'000.0);
    return buf;
}

// 1920 x 1080 has the divisor 120 and gives "16:9". The divisor is 0 only when both sides are, and
// that case must leave before the division.
std::string aspect_ratio_text(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t g = std::gcd(width, height);  // gcd(w, 0) = w, gcd(0, h) = h
    if (g == 0) return "0:0";
    return format_text("{}:{}", width / g, height / g);
}

// Depth of one channel, not of the whole pixel: an 8-bit RGBA type answers 8, not 32.
std::uint8_t bits_per_channel(ColorType type) {
    return static_cast<std::uint8_t>(bytes_per_sample(type) * 8);
}

// The channel count, 1 to 4, selects the name, so Rgb16 reads "RGB 16-bit".
std::string color_type_text(ColorType type) {
    static constexpr const char* kChannels[] = {"灰度", "灰度+Alpha", "RGB", "RGBA"};
    return format_text("{} {}-bit", kChannels[channel_count(type) - 1], bits_per_channel(type));
}

// The size is returned as stored, with the orientation beside it; turning it upright is left to
// the caller. Empty when neither the EXIF pixel dimensions nor any directory gives a usable size.
std::optional<RawMainImage> raw_main_image(const ExifBlock& exif) {
    RawMainImage out;
    out.orientation = [&]() -> std::optional<std::uint16_t> {
        auto v = exif_field_uint(exif, kExifOrientation, ExifImage::Primary);
        if (!v) return std::nullopt;
        return static_cast<std::uint16_t>(*v);
    }();
    // The full-resolution picture is the largest directory that is not marked as a reduced copy.
    const TiffDirectoryFacts* main = nullptr;
    // `main` points into this list, so the list must live until the end of the function.
    const auto dirs = exif_image_directories(exif);
    for (const auto& d : dirs) {
        // Bit 0 of the subfile type marks a reduced copy.
        if ((d.new_subfile_type & 1) != 0 || d.width == 0 || d.height == 0) continue;
        // The areas are compared in 64 bits to avoid overflow; among equal areas the first
        // directory stays.
        if (!main || std::uint64_t{d.width} * d.height > std::uint64_t{main->width} * main->height)
            main = &d;
    }
    if (main) out.color_type = raw_color_type(*main);

    auto px = exif_field_uint(exif, kExifPixelXDimension, ExifImage::Primary);
    auto py = exif_field_uint(exif, kExifPixelYDimension, ExifImage::Primary);
    // The camera's stated pixel dimensions win over the directory's, which for raw data can
    // include border pixels. The colour type still comes from the directory.
    if (px && py && *px > 0 && *py > 0) {
        out.width = *px, out.height = *py;
    } else if (main) {
        const bool raw_data =
            main->photometric == kPhotometricCfa || main->photometric == kPhotometricLinearRaw;
        // A crop is used only if it fits inside the directory: 6048 x 4024 with a crop of 6000 x
        // 4000 gives 6000 x 4000, while an oversized crop is ignored.
        const bool cropped = raw_data && main->crop_width > 0 && main->crop_height > 0 &&
                             main->crop_width <= main->width && main->crop_height <= main->height;
        out.width = cropped ? main->crop_width : main->width;
        out.height = cropped ? main->crop_height : main->height;
    } else {
        return std::nullopt;
    }
    return out;
}

// Fails when the file cannot be examined or opened, or when no source yields a size; missing EXIF,
// colour type or modification time merely leave their fields empty.
Result<ImageInfo> read_image_info(const std::string& path, DimsMemo& memo) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail(format_text("无法读取文件信息: {}", std::strerror(errno)));
    // A file that cannot be read would fall through every size road and be called damaged.
    const int readable = TRY(codec::open_regular_file(path));
    ::close(readable);

    ImageInfo info;
    const std::string_view name = last_component(path);
    // A name that is not valid UTF-8 is left empty rather than passed on broken.
    if (is_valid_utf8(name)) info.file_name = std::string(name);
    info.file_size = static_cast<std::uint64_t>(st.st_size);
    info.modified = local_time_text(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    info.format = format_label(path);
    info.real_format = real_format_of(path);

    const bool raw = is_raw_path(path);
    // The first directory of a TIFF-based camera RAW file is a small preview: its header would
    // answer the preview's size and colour type, so RAW files take the roads of their EXIF.
    const auto header = raw ? std::nullopt : header_of(path);
    // Read once and shared by the summary, the orientation and the RAW size.
    const Result<ExifBlock> exif = read_exif_block(path);
    if (exif) info.exif = exif_summary(*exif);

    Size size{0, 0};
    if (header) {
        info.color_type = color_type_text(header->header.color_type);
        info.bit_depth = bits_per_channel(header->header.color_type);
        size = {header->header.width, header->header.height};
        // A JPEG XL header already gives the upright size: its decoder turns the picture itself.
        if (!needs_conversion(path) && header->format != ImageFormat::Jxl)
            size = upright(size, orientation_of(path, exif));
    } else if (raw && exif) {
        // Only the colour type is taken here. The size stays zero, so RAW files go on through the
        // cache, memo and EXIF steps below.
        if (auto main = raw_main_image(*exif); main && main->color_type) {
            info.color_type = color_type_text(*main->color_type);
            info.bit_depth = bits_per_channel(*main->color_type);
        }
    }

    // Tried in order of cost: stored record, memo, EXIF or FFmpeg probe, full decode. Probed sizes
    // go into the memo only; decoded ones go to disk, so the costly decode need not be repeated
    // for them.
    if (size.first == 0 || size.second == 0) {
        std::optional<Size> found;
        if (auto record = read_dims_cache(fs::path(path)))
            found = Size{record->width, record->height};
        const FileIdentity id{
            static_cast<std::uint64_t>(st.st_size),
            st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0};
        // The key takes in the size and time from the stat above, with times before 1970 counted
        // as 0.
        const std::string key = file_cache_key(path, id);
        if (!found) found = memo.lookup(key);
        if (!found) {
            found = external_size(path, exif);
            if (found) memo.insert(key, found->first, found->second);
        }
        if (!found) {
            if (auto picture = decode_for_display(path)) {
                found = Size{(*picture)->width(), (*picture)->height()};
                write_dims_cache(fs::path(path), found->first, found->second);
                // A colour type already found in the EXIF describes the source and is not replaced
                // by that of the decoded picture.
                if (!info.color_type) {
                    info.color_type = color_type_text((*picture)->type());
                    info.bit_depth = bits_per_channel((*picture)->type());
                }
            }
        }
        if (found) size = *found;
    }
    if (size.first == 0 && size.second == 0)
        return fail(format_text("无法解析图片尺寸，文件可能已损坏: {}", info.file_name));

    info.width = size.first;
    info.height = size.second;
    info.megapixels = megapixels_text(info.width, info.height);
    info.aspect_ratio = aspect_ratio_text(info.width, info.height);
    if (info.exif) info.exif->orientation.reset();
    return info;
}

// Never fails: whatever cannot be found stays at its default. Sizes from EXIF or a header are
// taken as stored, without the orientation swap read_image_info makes, and neither the memo nor
// the FFmpeg probe is used. `caller_path` is only handed back; `path` is the one opened.
FileMeta read_file_meta(std::string caller_path, const std::string& path) {
    FileMeta meta{std::move(caller_path)};
    struct stat st {};
    // Without metadata there is no dims record to find and nothing a decode could open.
    if (::stat(path.c_str(), &st) != 0) return meta;
    meta.size = static_cast<std::uint64_t>(st.st_size);

    Size size{0, 0};
    if (is_raw_path(path)) {
        if (auto exif = read_exif_block(path))
            if (auto main = raw_main_image(*exif)) size = {main->width, main->height};
    } else if (auto header = header_of(path)) {
        size = {header->header.width, header->header.height};
    }
    if (size.first == 0 || size.second == 0) {
        // Sizes that read_image_info learned by decoding are found here too, which spares a second
        // decode.
        if (auto record = read_dims_cache(fs::path(path))) {
            size = {record->width, record->height};
        } else if (auto picture = decode_for_display(path)) {
            size = {(*picture)->width(), (*picture)->height()};
            write_dims_cache(fs::path(path), size.first, size.second);
        }
    }
    meta.width = size.first;
    meta.height = size.second;
    return meta;
}

}  // namespace vistelo

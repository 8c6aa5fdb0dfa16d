// What a file is: its pixel size by the cheapest road that works, its formats, file facts, an
// EXIF summary with every field, and the cheap size facts of a batch of files.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/src/decoded_image.h"
#include "core/src/exif_fields.h"

namespace vistelo {

struct ExifInfo {
    std::optional<std::string> camera;
    std::optional<std::string> lens;
    std::optional<std::string> aperture;
    std::optional<std::string> shutter;
    std::optional<std::string> iso;
    std::optional<std::string> focal_length;
    std::optional<std::string> taken_at;
    std::optional<std::uint16_t> orientation;  // never set: the reported size is already upright
    std::optional<GpsInfo> gps;
    std::vector<std::pair<std::string, std::string>> raw_exif;
};

struct ImageInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string format;
    std::optional<std::string> real_format;
    std::uint64_t file_size = 0;
    std::string file_name;
    std::string modified;
    std::optional<ExifInfo> exif;
    std::optional<std::string> megapixels;
    std::optional<std::string> aspect_ratio;
    std::optional<std::string> color_type;
    std::optional<std::uint8_t> bit_depth;
};

// Sizes found through camera RAW EXIF or the FFmpeg probe, keyed by the file's display cache
// key (which changes when the file does). Emptied whole when an insert finds it full.
class DimsMemo {
  public:
    static constexpr std::size_t kCapacity = 256;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> lookup(const std::string& key) const;
    void insert(std::string key, std::uint32_t width, std::uint32_t height);
    std::size_t size() const;

  private:
    struct Entry {
        std::string key;
        std::uint32_t width, height;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// The record of `path` (used as given). Fails with "无法读取文件信息: {}" when the file's
// metadata cannot be read and with "无法解析图片尺寸，文件可能已损坏: {}" when no road gives a
// size; everything else degrades into absent fields.
Result<ImageInfo> read_image_info(const std::string& path, DimsMemo& memo);

struct FileMeta {
    std::string path;  // as the caller wrote it
    std::uint64_t size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Length and stored pixel size of the file at `path` (already normalised); zeros for what
// cannot be read. `caller_path` is copied into the record.
FileMeta read_file_meta(std::string caller_path, const std::string& path);

// ---- The pieces, exposed for tests.

// The extension upper-cased: "UNKNOWN" without one (or when it is not valid UTF-8), "" for a
// name that ends in a dot.
std::string format_label(std::string_view path);
// Seconds (and nanoseconds) since 1970 in local time as "2024-05-01 13:45:00"; "" before 1970
// or when the time cannot be converted.
std::string local_time_text(std::int64_t seconds, std::int64_t nanoseconds = 0);
std::string megapixels_text(std::uint32_t width, std::uint32_t height);    // "12.0 MP"
std::string aspect_ratio_text(std::uint32_t width, std::uint32_t height);  // "4:3"
std::string color_type_text(ColorType type);                               // "RGB 8-bit"
std::uint8_t bits_per_channel(ColorType type);

// The size and colour type of a camera RAW file's full-resolution image from its EXIF, as
// stored (before orientation): PixelXDimension and PixelYDimension of the Exif directory, else
// the largest full-resolution directory of the TIFF structure. The first directory of most
// TIFF-based RAW files holds a small preview, so its header never answers for the file.
struct RawMainImage {
    std::uint32_t width = 0, height = 0;
    std::optional<ColorType> color_type;
    std::optional<std::uint16_t> orientation;
};
std::optional<RawMainImage> raw_main_image(const ExifBlock& exif);

}  // namespace vistelo

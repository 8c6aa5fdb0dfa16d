// The fields of a file's EXIF block as texts and numbers: every field as (name, value), the text
// of one field, and the GPS position.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vistelo {

// The image a field belongs to: the primary image (its first directory and the Exif, GPS and
// interoperability sub-directories) or the thumbnail (the second directory).
enum class ExifImage : std::uint8_t { Primary, Thumbnail };

// Which directory of the image a tag number is looked up in; tag numbers of the GPS directory
// overlap those of the others.
enum class ExifDir : std::uint8_t { Image, Exif, Gps, Interop };

struct ExifTag {
    ExifDir dir;
    std::uint16_t number;
};

inline constexpr ExifTag kExifMake{ExifDir::Image, 271};
inline constexpr ExifTag kExifModel{ExifDir::Image, 272};
inline constexpr ExifTag kExifOrientation{ExifDir::Image, 274};
inline constexpr ExifTag kExifExposureTime{ExifDir::Exif, 33434};
inline constexpr ExifTag kExifFNumber{ExifDir::Exif, 33437};
inline constexpr ExifTag kExifPhotographicSensitivity{ExifDir::Exif, 34855};
inline constexpr ExifTag kExifDateTimeOriginal{ExifDir::Exif, 36867};
inline constexpr ExifTag kExifFocalLength{ExifDir::Exif, 37386};
inline constexpr ExifTag kExifPixelXDimension{ExifDir::Exif, 0xA002};
inline constexpr ExifTag kExifPixelYDimension{ExifDir::Exif, 0xA003};
inline constexpr ExifTag kExifLensModel{ExifDir::Exif, 42036};

// A parsed EXIF block. Move-only.
class ExifBlock {
  public:
    struct Data;
    explicit ExifBlock(std::unique_ptr<Data> d);
    ExifBlock(ExifBlock&&) noexcept;
    ExifBlock& operator=(ExifBlock&&) noexcept;
    ~ExifBlock();
    const Data& data() const { return *d_; }

  private:
    std::unique_ptr<Data> d_;
};

// The EXIF block of a JPEG, PNG, WebP, HEIF or TIFF-type file. Fails with the reader's text when
// the file cannot be read, and with "没有 EXIF 信息" when it holds no EXIF.
Result<ExifBlock> read_exif_block(const std::string& path);

// Walks a block's fields in the reader's order, those of the thumbnail included.
class ExifFieldIterator {
  public:
    explicit ExifFieldIterator(const ExifBlock& block) : block_(&block) {}

  private:
    friend std::optional<std::pair<std::string, std::string>> exif_field_strings_next(
        ExifFieldIterator&);
    const ExifBlock* block_;
    std::size_t next_ = 0;
};

// The next field with a non-empty value: its tag name ("Tag(0x9999)" for a tag the reader does
// not know) and its display text with surrounding double quotes and white space removed.
std::optional<std::pair<std::string, std::string>> exif_field_strings_next(ExifFieldIterator& it);

// The display text of the tag in the image, surrounding double quotes removed (white space kept);
// absent when the field is missing or its text is empty.
std::optional<std::string> exif_field_string(const ExifBlock& exif, ExifTag tag, ExifImage image);

// The first value of an unsigned integer field (BYTE, SHORT or LONG) of the tag in the image;
// absent when the field is missing or has another type.
std::optional<std::uint32_t> exif_field_uint(const ExifBlock& exif, ExifTag tag, ExifImage image);

// What one image directory of a TIFF structure says about its picture (zero where a tag is
// missing): the first directory, its sub-directories and further main directories, in the
// reader's order; the thumbnail directory is not among them.
struct TiffDirectoryFacts {
    std::uint32_t new_subfile_type = 0;
    std::uint32_t width = 0, height = 0;
    std::uint32_t bits_per_sample = 0;
    std::uint32_t samples_per_pixel = 0;
    std::uint32_t photometric = 0;
    std::uint32_t crop_width = 0, crop_height = 0;  // DefaultCropSize of a raw image directory
};
std::vector<TiffDirectoryFacts> exif_image_directories(const ExifBlock& exif);

struct GpsInfo {
    double latitude = 0;             // degrees, south negative
    double longitude = 0;            // degrees, west negative
    std::optional<double> altitude;  // metres, below sea level negative
};

// The primary image's position; absent unless latitude and longitude are both well-formed.
std::optional<GpsInfo> exif_gps(const ExifBlock& exif);

}  // namespace vistelo

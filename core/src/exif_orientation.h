// The EXIF Orientation field (tag 274) of an image file (core/src/image_ops/orient.h turns the
// picture by it).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/result.h"
#include "core/src/decoded_image.h"

namespace vistelo {

// The orientation value of the file, read in two ways: the EXIF reader (JPEG, TIFF, PNG, WebP,
// HEIF), whose unsigned value is answered unchanged (no range test); when it yields nothing, a
// scan of the first 64 KiB for a TIFF header (scan_tiff_orientation). None when neither finds one.
std::optional<std::uint16_t> read_exif_orientation(const std::string& path);

// The scan: the first TIFF header ("II*\0" or "MM\0*") at offset 0 or right after
// "Exif\0\0" ends the search; answers the Orientation of its first directory when it is 1 to 8.
// Entries a directory claims beyond the given bytes are not read.
std::optional<std::uint16_t> scan_tiff_orientation(std::span<const std::uint8_t> head);

// A file for the EXIF library, which opens files by name itself: it is handed the name of a
// descriptor opened and checked here (no waiting, regular files only), so a named pipe or a device
// never blocks it and it reads the very file that was checked. Closes the file when dropped.
class ExifSource {
  public:
    static Result<ExifSource> open(const std::string& path);
    ExifSource(ExifSource&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ExifSource& operator=(ExifSource&&) = delete;
    ExifSource(const ExifSource&) = delete;
    ~ExifSource();

    // The name the library opens.
    std::string name() const;

  private:
    explicit ExifSource(int fd) : fd_(fd) {}
    int fd_;
};

// Sets up the EXIF library once per process: quiet log, HEIF (BMFF) support, XMP parser. Every
// function here calls it; start-up may call it early so that it runs before worker threads do.
void init_exif_reader();

}  // namespace vistelo

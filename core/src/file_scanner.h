// Which file names count as images.
#pragma once

#include <array>
#include <string_view>

namespace vistelo {

inline constexpr std::array<std::string_view, 16> kCommonImageExts = {
    "jpg", "jpeg", "png", "bmp", "gif", "webp", "tiff", "tif",
    "ico", "svg", "svgz", "heic", "heif", "avif", "jxl", "psd"};

inline constexpr std::array<std::string_view, 27> kRawImageExts = {
    "arw", "srf", "sr2", "cr2", "cr3", "crw", "nef", "nrw", "dng", "raf", "rw2", "rwl", "orf", "ori",
    "pef", "srw", "3fr", "fff", "iiq", "x3f", "mrw", "erf", "kdc", "dcr", "mos", "mef", "raw"};

// The extension of the last path component: the text after its last ".", absent (nullopt-like:
// returns false) when the name has no "." or its only "." is the first character.
bool file_extension(std::string_view path, std::string_view& ext);

// The extension lower-cased for comparison with the tables; empty when it is not valid UTF-8.
std::string lower_extension(std::string_view path);

bool is_raw_extension(std::string_view lower_ext);

// The supported-image test: looks at the name only.
bool is_supported_image(std::string_view path);

}  // namespace vistelo

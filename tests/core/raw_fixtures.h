// Small files that the external decoders read, written by the tests themselves.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vistelo::testing {

// A minimal uncompressed DNG: one 16-bit Bayer (RGGB) plane of `w` × `h`, identity colour
// matrix, optionally a BaselineExposure of num/den.
std::string make_dng(std::uint32_t w, std::uint32_t h,
                     std::optional<std::pair<std::int32_t, std::int32_t>> baseline_exposure = {});

// An uncompressed 8-bit RGB PSD of one colour, as FFmpeg reads it.
std::string make_psd(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                     std::uint8_t b);

// A 24-bit bottom-up BMP of one colour.
std::string make_bmp(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                     std::uint8_t b);

// An 8-bit RGB PNG, `left` in its left half and `right` in the rest, as heif-convert writes it:
// with an eXIf chunk carrying `exif_orientation` unless that is 0.
std::string make_split_png(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> left,
                           std::array<std::uint8_t, 3> right, std::uint16_t exif_orientation);

}  // namespace vistelo::testing

// Decoding HEIC, HEIF, AVIF and PSD files through the optional FFmpeg program, and asking it
// for a file's size without decoding. HEIC and HEIF files that the FFmpeg found cannot read (or
// all of them, without FFmpeg) go to heif-convert instead (heif_convert.h).
//
// FFmpeg writes a BMP into the cache root that the image codecs then read; every run goes
// through the child-process runner, and decodes (not size probes) hold an external-decode slot.
//
// Failure texts have the user's sentence on their first line; a decoder's own words come after
// it, on later lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "core/src/decoded_image.h"

namespace vistelo {

// Full size (thumbnail false; max_width unused) or at most max_width wide (thumbnail true: a
// scaled run first, then an unscaled one when that fails). Full-size results are kept in the
// single-entry decoded-image cache.
Result<DecodedImage> decode_with_ffmpeg(const std::string& path, bool thumbnail,
                                        std::uint32_t max_width);

// The upright pixel size FFmpeg reports for the file; none when it cannot tell.
std::optional<std::pair<std::uint32_t, std::uint32_t>> ffmpeg_probe_size(const std::string& path);

// The size and rotation in FFmpeg's report on standard error (the probe's reading).
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_ffmpeg_probe(std::string_view report);

// The failure text when every run of `decoder` failed: the hint of the file's type and the
// decoder's first error line.
std::string decoder_failure_text(std::string_view decoder, const std::string& path,
                                 std::string_view stderr_bytes);
std::string ffmpeg_failure_text(const std::string& path, std::string_view stderr_bytes);

// Whether a decoder for `path`'s format is there: FFmpeg, or for HEIC and HEIF heif-convert.
bool ffmpeg_road_decoder_found(std::string_view path);

// The text when it is not: which component the format needs and where it comes from.
std::string missing_decoder_text(std::string_view path);

}  // namespace vistelo

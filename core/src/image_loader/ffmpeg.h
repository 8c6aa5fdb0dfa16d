// Decoding HEIC, HEIF, AVIF and PSD files through the optional FFmpeg program, and asking it
// for a file's size without decoding.
//
// FFmpeg writes a BMP into the cache root that the image codecs then read; every run goes
// through the child-process runner, and decodes (not size probes) hold an external-decode slot.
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

// The failure text when every run failed: the hint of the file's type and the error line.
std::string ffmpeg_failure_text(const std::string& path, std::string_view stderr_bytes);

}  // namespace vistelo

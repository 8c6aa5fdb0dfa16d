// Decoding HEIC and HEIF files through libheif's heif-convert program, the FFmpeg road's second
// decoder for an FFmpeg that cannot read them (Debian's FFmpeg 5.1 has no HEIF reader).
//
// heif-convert writes a PNG into the cache root that the image codecs then read. It applies the
// turn and mirror the container records (its irot and imir boxes), so its picture is upright as
// it stands: the EXIF orientation it copies into the PNG, often the same turn once more on files
// from a phone, is never applied.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "core/src/decoded_image.h"

namespace vistelo {

// The full-size picture of `input` (an absolute path), decoded with `program`: heif-convert has
// no scaling of its own. The caller holds the external-decode slot; `output_dir` is the cache
// root.
Result<DecodedImage> decode_with_heif_convert(const std::filesystem::path& program,
                                              const std::filesystem::path& input,
                                              const std::filesystem::path& output_dir);

}  // namespace vistelo

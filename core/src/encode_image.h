// Writing a picture to a file as JPEG, PNG or lossless WebP, the format chosen by the file name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/result.h"
#include "core/src/decoded_image.h"
#include "core/src/image_loader.h"

namespace vistelo {

// JPEG: converted to 8-bit RGB first (alpha dropped, grey spread to three channels), written
// with `quality` (1..100; the callers' default is 95), sides 1..65535.
// PNG: in the picture's own colour type with fast compression (float pictures are refused).
// WebP: lossless, 8 bits per sample, alpha kept.
// An unknown extension fails with the reader's text, a known one other than these three with
// "输出格式需要是 JPEG、PNG 或 WebP", both before the file is touched. Creating or flushing the
// file fails with the system's text; an encoder failure with "编码图片失败: {}".
Result<void> encode_image(const DecodedImage& picture, const std::string& path,
                          std::uint8_t quality);

// The encoders of encode_image writing to an open stream in the given format (JPEG, PNG or WebP),
// for callers that open the file themselves. Errors are the codec's text without prefix; the
// stream is neither flushed nor closed.
Result<void> encode_image_stream(const DecodedImage& picture, ImageFormat format, std::FILE* out,
                                 std::uint8_t quality);

}  // namespace vistelo

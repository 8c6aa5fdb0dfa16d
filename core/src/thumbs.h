// Thumbnails: small JPEGs of any supported image, kept in a disk cache under the cache root.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/src/decoded_image.h"

namespace vistelo {

inline constexpr std::uint32_t kDefaultThumbSize = 400;
// Larger requests are refused: a thumbnail is for a grid cell, and the size decides the memory
// the scaled picture takes.
inline constexpr std::uint32_t kMaxThumbSize = 2048;
inline constexpr int kThumbQuality = 85;
// 5: 16-bit samples in the right byte order, so older thumbnails of deep pictures are made again.
inline constexpr std::uint64_t kThumbFormatVersion = 5;

// The clean-up trims the folder from above `high` down to `low` bytes, oldest files first.
struct ThumbCacheBounds {
    std::uint64_t high = 256ull << 20;
    std::uint64_t low = 192ull << 20;
};
// A clean-up runs after every 256th thumbnail generated or once this many bytes were generated.
inline constexpr std::uint64_t kThumbCleanupBytes = 64ull << 20;

// The cache root's "thumbs" folder (not created here); empty when the root cannot be had.
std::filesystem::path thumbs_dir();

// The cache file name for a request: SipHash-1-3 over the path as received, the size, the
// file's size and last-write time when its metadata could be read, and the format version,
// as 16 lower-case hexadecimal digits.
std::string thumb_cache_key(std::string_view path, std::uint32_t size, const struct stat* meta);

// The thumbnail of `path` fitting inside size x size, from the cache in `dir` when it holds a
// complete one, else decoded, scaled, encoded and stored there. Errors are the user's sentence.
Result<std::vector<std::uint8_t>> generate_thumbnail(const std::string& path, std::uint32_t size,
                                                     const std::filesystem::path& dir);

// The steps, for callers and tests that need one of them alone.
// The picture scaled to fit inside size x size (smaller ones enlarged) as 8-bit RGB, alpha
// dropped without blending.
Result<DecodedImage> thumbnail_picture(const DecodedImage& picture, std::uint32_t size);
// Baseline JPEG of an 8-bit RGB picture.
Result<std::vector<std::uint8_t>> encode_thumbnail_jpeg(const DecodedImage& rgb, int quality);
// Writes `bytes` as `dir/name` through a temporary file of this write alone, then a rename.
// Failures are ignored: the cache is an optimisation.
void store_thumbnail(const std::filesystem::path& dir, const std::string& name,
                     const std::vector<std::uint8_t>& bytes);

// Deletes the oldest regular files of `dir` while their total exceeds bounds.low, but only when
// it exceeds bounds.high to begin with.
void trim_thumb_cache(const std::filesystem::path& dir, ThumbCacheBounds bounds = {});

// The total size of the regular files directly in `dir` (no folders, no links); the system's
// error text when it cannot be enumerated.
Result<std::uint64_t> thumb_cache_size(const std::filesystem::path& dir);
// Deletes `dir` with everything in it (when it exists) and creates it again.
Result<void> clear_thumb_cache(const std::filesystem::path& dir);

}  // namespace vistelo

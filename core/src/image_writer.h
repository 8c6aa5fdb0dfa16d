// The last steps of every write of image pixels: the staged write beside the target, the refusal
// to overwrite an animated picture with a still one, and the carrying of a JPEG's EXIF block into
// a freshly written JPEG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vistelo {

inline constexpr std::string_view kAnimatedTargetText = "覆盖会丢失动画帧，请另存为静态副本";
inline constexpr std::string_view kJpegExifWriteText = "写入 JPEG 拍摄信息失败";

// The message of a writer whose target has no file stem to number.
std::string missing_output_name_error();

// True when the extension, ASCII-lower-cased, is "jpg" or "jpeg".
bool has_jpeg_extension(std::string_view path);

// Writes `value` at `offset` in the given byte order; nothing when it would not fit.
void tiff_put_u16(std::span<std::uint8_t> block, std::size_t offset, std::uint16_t value,
                  bool little_endian);
void tiff_put_u32(std::span<std::uint8_t> block, std::size_t offset, std::uint32_t value,
                  bool little_endian);

// One JPEG APP1 segment holding EXIF, from its 0xFF marker byte to its end.
using ExifApp1 = std::vector<std::uint8_t>;

// The Exif APP1 segment of a file with a jpg or jpeg extension; none for anything that is not
// such a JPEG, cannot be read, is cut short or has no Exif segment before its image data.
std::optional<ExifApp1> read_jpeg_app1(const std::string& path);

// Rewrites the JPEG at `jpeg_path` with `block` right after its start marker and its own Exif
// segments dropped. The inserted copy says orientation 1 (the pixels are upright) and, when the
// JPEG's frame size is found, carries that size as its pixel dimensions. False when the block is
// out of bounds, the path has no JPEG extension, or the file is not a JPEG or cannot be rewritten.
bool copy_exif_into_jpeg(std::span<const std::uint8_t> block, const std::string& jpeg_path);

// Whether `path` holds an animated picture: any GIF, a PNG with an animation-control chunk
// before its image data, a WebP that declares animation. A missing file is not animated; an
// unreadable one, or a PNG or WebP whose header cannot be read, fails with the reason.
Result<bool> is_animated_target(const std::string& path);

// is_animated_target as a refusal to overwrite: its failure, or kAnimatedTargetText.
Result<void> refuse_animated_target(const std::string& path);

// A file being written for `target`: a temporary file (".tmp" + 6 random characters + the
// target's extension) inside a fresh temporary folder (".tmp" + 6 random characters) beside the
// target. Dropping it removes the folder and whatever it still holds; the target is only ever
// touched by a move.
class StagedFile {
  public:
    static Result<StagedFile> create(const std::string& target);
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    ~StagedFile();

    const std::string& path() const { return file_; }
    const std::string& target() const { return target_; }

    // Replaces the temporary file's content with `data`.
    Result<void> write(std::span<const std::uint8_t> data);
    // Flushes the temporary file to disk.
    Result<void> flush();
    // Moves the file over the target. The result keeps the old target's mode, or gets the mode
    // the umask gives a new file when there was none (a temporary file is created private).
    Result<void> replace_target();
    // Moves the file to the target's name or, while that name is taken, to "{stem}_{n}.{ext}"
    // for n = 2, 3, ...; never replaces a file. Answers the name taken, with the umask's mode.
    Result<std::string> place_numbered();

  private:
    StagedFile(std::string target, std::string folder, std::string file)
        : target_(std::move(target)), folder_(std::move(folder)), file_(std::move(file)) {}

    std::string target_;
    std::string folder_;  // empty once moved out of
    std::string file_;
};

// The image writer's file target: `data` exactly as given goes into a staged file, with the EXIF
// of `exif_source` carried in when the target's extension is a JPEG one, and replaces `path`
// unless that is an animated picture. Failures are one message each; the target is unchanged.
Result<void> write_output_file(const std::string& path,
                               const std::optional<std::string>& exif_source,
                               std::span<const std::uint8_t> data);

// The byte save's check: the target's extension names JPEG, PNG or WebP and the bytes begin
// with that format's signature.
Result<void> check_byte_signature(const std::string& path, std::span<const std::uint8_t> data);

// write_output_file for an edited canvas: bytes whose format differs from the one the target's
// extension names (the web view encodes PNG when asked for WebP) are decoded and encoded again
// in the target's format (JPEG at quality 92, lossless WebP) instead of being written verbatim.
Result<void> write_output_file_as_target(const std::string& path,
                                         const std::optional<std::string>& exif_source,
                                         std::span<const std::uint8_t> data);

}  // namespace vistelo

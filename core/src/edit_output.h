// The common end of the commands that rewrite a picture (resize, compress, watermark, convert):
// the name of the output, the staged file it is encoded into, and the commit that carries the
// source's EXIF into a JPEG output and moves the file over the source or to a free new name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/src/decoded_image.h"
#include "core/src/image_loader.h"
#include "core/src/image_writer.h"

namespace vistelo {

// The output of an edit: `path` itself when overwriting (only for jpg, jpeg, png and webp, the
// extension's letter case kept), otherwise "{stem}_{suffix}.{ext}" beside it with the extension
// mapped to jpg, png or webp ("jpg" for any other or none) and the stem "image" when missing.
Result<std::string> edit_output_path(const std::string& path, std::string_view suffix,
                                     bool save_as_new);

// "{stem}_resized.{ext}" beside `path`, the extension as written ("jpg" when missing).
std::string resized_output_path(const std::string& path);

// Refuses an output picture of more pixels than the decoder would hold, before anything is
// allocated for it.
Result<void> check_output_size(std::uint64_t width, std::uint64_t height, ColorType type);

// Encodes into the file at `path` in `format`; "编码失败: {}" with the codec's text, or
// "写入文件失败: {}" with the system's.
Result<void> encode_to_file(const DecodedImage& picture, ImageFormat format,
                            const std::string& path, std::uint8_t quality);

// One command's output from the source's EXIF to the final move. Dropping it unfinished removes
// the temporary folder and leaves the target untouched.
class EditOutput {
  public:
    // Reads the source's EXIF, refuses an animated target when overwriting, and makes the
    // temporary file (with the target's extension) in a fresh folder beside the target.
    static Result<EditOutput> begin(const std::string& source, const std::string& target,
                                    bool save_as_new);

    // Where the command encodes its result.
    const std::string& file() const { return staged_.path(); }

    // Carries the EXIF into a JPEG target, flushes and moves: over the target when overwriting,
    // to the first free name of target, "{stem}_2", "{stem}_3", ... otherwise. Answers the path
    // written.
    Result<std::string> commit();

  private:
    EditOutput(std::optional<ExifApp1> exif, StagedFile staged, bool save_as_new)
        : exif_(std::move(exif)), staged_(std::move(staged)), save_as_new_(save_as_new) {}

    std::optional<ExifApp1> exif_;
    StagedFile staged_;
    bool save_as_new_;
};

}  // namespace vistelo

/*
 * Builds the name of an edit's output, encodes a picture into a file and moves a staged file into
 * place. A command gets its target from edit_output_path or resized_output_path, calls
 * EditOutput::begin, writes its result to file() and ends with commit. The source's EXIF is read
 * in begin and held until commit, so it is still at hand when the target is the source itself.
 */
#include "core/src/edit_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/text.h"
#include "core/src/encode_image.h"
#include "core/src/file_scanner.h"
#include "core/src/image_loader/codecs.h"

namespace vistelo {

namespace fs = std::filesystem;

namespace {

struct NameParts {
    std::string stem;  // empty when missing
    std::string ext;   // as written; empty when missing
};

// Stem and extension of the file name, each only when it is UTF-8.
NameParts name_parts(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    NameParts parts;
    std::string_view ext;
    std::string stem = name;
    if (file_extension(name, ext)) {
        // The extra 1 drops the dot: "photo.jpg" has 9 characters and an extension of 3, so the
        // stem is the first 5.
        stem = name.substr(0, name.size() - ext.size() - 1);
        // Each half is tested alone, so a bad extension does not cost a good stem, and the callers
        // put their default in for an empty half.
        if (is_valid_utf8(ext)) parts.ext = std::string(ext);
    }
    if (is_valid_utf8(stem)) parts.stem = std::move(stem);
    return parts;
}

std::string beside(const std::string& path, const std::string& name) {
    return (fs::path(path).parent_path() / name).string();
}

// The output extensions an edit writes, by the source's lower-cased extension.
std::optional<std::string_view> edit_extension(std::string_view lower_ext) {
    if (lower_ext == "jpg" || lower_ext == "jpeg") return "jpg";
    if (lower_ext == "png") return "png";
    if (lower_ext == "webp") return "webp";
    return std::nullopt;
}

}  // namespace

Result<std::string> edit_output_path(const std::string& path, std::string_view suffix,
                                     bool save_as_new) {
    const std::string lower = lower_extension(fs::path(path).filename().string());
    const auto mapped = edit_extension(lower);
    if (!save_as_new) {
        // The mapping only serves as a test here: "a.JPEG" is overwritten as "a.JPEG", while
        // saving as new would end it in ".jpg".
        if (mapped) return path;
        return fail(format_text("该格式不支持覆盖（{}），请选择保存为新文件", lower));
    }
    NameParts parts = name_parts(path);
    if (parts.stem.empty()) parts.stem = "image";
    return beside(path, format_text("{}_{}.{}", parts.stem, suffix, mapped.value_or("jpg")));
}

std::string resized_output_path(const std::string& path) {
    NameParts parts = name_parts(path);
    if (parts.stem.empty()) parts.stem = "image";
    if (parts.ext.empty()) parts.ext = "jpg";
    return beside(path, format_text("{}_resized.{}", parts.stem, parts.ext));
}

Result<void> check_output_size(std::uint64_t width, std::uint64_t height, ColorType type) {
    // A side of zero means no pixels to hold, so the limit is not consulted.
    if (width == 0 || height == 0) return ok();
    if (auto r = codec::check_decode_limit(width, height, type); !r)
        return fail(format_text("输出尺寸 {}x{} 过大，超出可处理的像素上限", width, height));
    return ok();
}

Result<void> encode_to_file(const DecodedImage& picture, ImageFormat format,
                            const std::string& path, std::uint8_t quality) {
    std::FILE* f = std::fopen(path.c_str(), "wbe");
    if (!f) return fail(format_text("写入文件失败: {}", std::strerror(errno)));
    // The result is kept rather than returned at once, so the stream is closed on failure too.
    auto encoded = encode_image_stream(picture, format, f, quality);
    const bool flushed = std::fflush(f) == 0;
    const int err = errno;
    const bool closed = std::fclose(f) == 0;
    // A codec error takes precedence over a flush or close error.
    if (!encoded) return fail(format_text("编码失败: {}", encoded.error()));
    if (!flushed || !closed) return fail(format_text("写入文件失败: {}", std::strerror(err)));
    return ok();
}

Result<EditOutput> EditOutput::begin(const std::string& source, const std::string& target,
                                     bool save_as_new) {
    std::optional<ExifApp1> exif = read_jpeg_app1(source);
    // Checked before the staged file exists, so a refusal creates nothing. A new name replaces no
    // file and skips the check.
    if (!save_as_new) TRY_VOID(refuse_animated_target(target));
    StagedFile staged = TRY(StagedFile::create(target));
    return EditOutput(std::move(exif), std::move(staged), save_as_new);
}

Result<std::string> EditOutput::commit() {
    // This rewrites the staged file, so it has to come before the flush and the move. If it fails,
    // commit returns with the target untouched.
    if (exif_ && has_jpeg_extension(staged_.target()) &&
        !copy_exif_into_jpeg(*exif_, staged_.path()))
        return fail(std::string(kJpegExifWriteText));
    TRY_VOID(staged_.flush());
    if (save_as_new_) return staged_.place_numbered();
    TRY_VOID(staged_.replace_target());
    return staged_.target();
}

}  // namespace vistelo

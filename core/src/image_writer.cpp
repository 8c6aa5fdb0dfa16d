/*
 * Saves encoded image bytes over a target by way of a staged file, so the old target stays in
 * place until its replacement is complete. Both save functions read the source's EXIF block first,
 * refuse an animated target, fill a StagedFile, insert the block, flush and then rename. The block
 * has to be read before the rename because source and target may be the same path. When the bytes'
 * format differs from the one the extension names, the staged file is filled by decoding and
 * encoding instead of a plain write. A failure on the way returns early, and the StagedFile's
 * destructor clears the temporary folder.
 */
#include "core/src/image_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/text.h"
#include "core/src/encode_image.h"
#include "core/src/file_move.h"
#include "core/src/file_scanner.h"
#include "core/src/image_loader.h"
#include "core/src/image_loader/codecs.h"
#include "core/src/jpeg_segments.h"

namespace vistelo {

namespace fs = std::filesystem;

namespace {

// Bounds the retries in StagedFile::create when random folder names keep being taken; after that
// the EEXIST is reported as the failure.
constexpr int kNameAttempts = 1000;

std::string os_text(int err) { return std::strerror(err); }

// The mode a newly created file gets under the process's umask. Read from /proc, since asking
// umask() changes the mask for every thread for a moment.
mode_t new_file_mode() {
    // This default stays in force when the status file cannot be opened or holds no Umask line.
    mode_t mask = 022;
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        std::fclose(f);
    }
    // A umask of 022 gives 0644, one of 077 gives 0600.
    return static_cast<mode_t>(0666 & ~mask);
}

// Owns a descriptor and closes it at scope exit. A negative value means none, so the result of a
// failed open can be wrapped at once and tested afterwards. Copying is deleted because two owners
// would close the same number twice; code that needs the result of close takes the number out with
// std::exchange first.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The whole file; none when it cannot be read or is not a regular file.
std::optional<std::vector<std::uint8_t>> read_whole(const std::string& path) {
    auto opened = codec::open_regular_file(path);
    if (!opened) return std::nullopt;
    Fd f(*opened);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    // The size is only a hint for the allocation. The loop reads until read answers 0, so a file
    // that changed length after fstat is still read to its end.
    out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[65536];
    while (true) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

// An EXIF segment sits before the image data, among the first segments; the search reads no
// further than this into a file.
constexpr std::size_t kExifSearchBytes = 4u << 20;

// The first bytes of a file, read as far as a walk over them needs, never beyond `limit`.
class FileHead {
  public:
    FileHead(int fd, std::size_t limit) : fd_(fd), limit_(limit) {}
    // Whether the first `end` bytes are there, reading on when they are not yet; false past the
    // end of the file, past the limit or after a read error.
    bool reach(std::size_t end) {
        if (end <= bytes_.size()) return true;
        if (end > limit_ || done_) return false;
        const std::size_t have = bytes_.size();
        // Asks for at least kChunk bytes beyond what is held, so a walk that advances a few bytes
        // at a time does not cost a system call per step. A first reach(4) asks for 65536 bytes;
        // the limit caps the request.
        const std::size_t want = std::min(limit_, std::max(end, have + kChunk));
        bytes_.resize(want);
        auto got = codec::read_at(fd_, have, bytes_.data() + have, want - have);
        bytes_.resize(have + (got ? *got : 0));
        // Fewer bytes than wanted, whether from the end of the file or a read error, stops all
        // further reading. Bytes already held stay usable.
        done_ = bytes_.size() < want;
        return end <= bytes_.size();
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // Unchecked: reach(i + 1) must have answered true before.
    std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }

  private:
    static constexpr std::size_t kChunk = 64 * 1024;
    int fd_;
    std::size_t limit_;
    bool done_ = false;
    std::vector<std::uint8_t> bytes_;
};

// Creates or truncates `path` and writes `data` into it; 0 or the errno of the failure.
int write_whole(const std::string& path, std::span<const std::uint8_t> data) {
    // The mode counts only when the file is created here; an existing file is emptied and keeps
    // its own mode.
    Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (f.fd < 0) return errno;
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(f.fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The descriptor leaves the guard before the close, so it is closed once and an error that
    // only close reports still reaches the caller.
    const int fd = std::exchange(f.fd, -1);
    return ::close(fd) == 0 ? 0 : errno;
}

// The extension as written ("JPG" stays "JPG"); empty when there is none or it is not UTF-8.
std::string extension_of(std::string_view path) {
    std::string_view ext;
    if (!file_extension(path, ext) || !is_valid_utf8(ext)) return {};
    return std::string(ext);
}

// The PNG's chunks up to its first image data hold an animation-control chunk.
Result<bool> png_is_animated(int fd) {
    std::uint8_t head[8];
    // The first chunk follows the 8-byte PNG signature.
    off_t at = 8;
    while (true) {
        ssize_t n = ::pread(fd, head, sizeof head, at);
        if (n < 0) return fail(os_text(errno));
        // Running out of file before either chunk type turns up is a failure, not a "still
        // picture" answer, so a truncated PNG is not overwritten on a guess.
        if (n < static_cast<ssize_t>(sizeof head)) return fail("PNG 文件不完整：没有图像数据");
        const std::uint32_t len =
            std::uint32_t(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
        if (std::memcmp(head + 4, "acTL", 4) == 0) return true;
        if (std::memcmp(head + 4, "IDAT", 4) == 0) return false;
        if (len > 0x7FFFFFFFu) return fail("PNG 数据块长度非法");
        // A chunk is 4 length bytes, 4 type bytes, the data and 4 checksum bytes, hence 12 on top
        // of len. An IHDR with 13 data bytes at offset 8 puts the next chunk at 33.
        at += 12 + static_cast<off_t>(len);
    }
}

// WebPGetFeatures parses headers only, so the start of the file is enough. A shorter file is
// passed with its real length, and every status but OK becomes a failure instead of counting as
// not animated.
Result<bool> webp_is_animated(int fd) {
    std::uint8_t head[64];
    ssize_t n = ::pread(fd, head, sizeof head, 0);
    if (n < 0) return fail(os_text(errno));
    WebPBitstreamFeatures features{};
    const VP8StatusCode status = WebPGetFeatures(head, static_cast<std::size_t>(n), &features);
    if (status != VP8_STATUS_OK)
        return fail(format_text("WebP 文件头无法读取 (状态 {})", int(status)));
    return features.has_animation != 0;
}

}  // namespace

std::string missing_output_name_error() { return "缺少输出文件名"; }

bool has_jpeg_extension(std::string_view path) {
    const FormatEntry* f = format_of_path(path);
    return f && f->id == FormatId::Jpeg;
}

std::optional<ExifApp1> read_jpeg_app1(const std::string& path) {
    if (!has_jpeg_extension(path)) return std::nullopt;
    auto opened = codec::open_regular_file(path);
    if (!opened) return std::nullopt;
    Fd f(*opened);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return std::nullopt;
    const auto n = static_cast<std::uint64_t>(st.st_size);
    // The search pulls bytes through FileHead as it advances, so a large JPEG is not read whole to
    // find a segment near its start.
    FileHead b(f.fd, kExifSearchBytes);
    const auto found = find_exif_app1(b, n);
    if (!found) return std::nullopt;
    // Taken only after the search, since reach resizes the vector and would invalidate an earlier
    // iterator. The pair in found holds the segment's begin and end offsets.
    const auto begin = b.bytes().begin();
    return ExifApp1(begin + static_cast<std::ptrdiff_t>(found->first),
                    begin + static_cast<std::ptrdiff_t>(found->second));
}

// Reads the whole JPEG, rebuilds it in memory and writes it back by truncating the same path, so a
// write that fails halfway leaves that file cut short. Both calls in this file pass the staged
// file, which keeps such a failure away from the target.
bool copy_exif_into_jpeg(std::span<const std::uint8_t> block, const std::string& jpeg_path) {
    if (block.size() < 8 || block.size() > 65535 || !has_jpeg_extension(jpeg_path)) return false;
    const auto read = read_whole(jpeg_path);
    if (!read) return false;
    const auto& b = *read;
    const auto out = with_exif_block(block, b);
    if (!out) return false;
    return write_whole(jpeg_path, *out) == 0;
}

Result<bool> is_animated_target(const std::string& path) {
    // Without waiting: a named pipe would block the open until a writer came.
    Fd f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (f.fd < 0) {
        if (errno == ENOENT) return false;
        return fail(os_text(errno));
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return fail(os_text(errno));
    if (!S_ISREG(st.st_mode)) return fail(codec::not_regular_file_text(path));
    std::uint8_t head[16];
    ssize_t n = ::pread(f.fd, head, sizeof head, 0);
    if (n < 0) return fail(os_text(errno));
    // The content decides before the name, so a GIF stored under a .jpg name is still recognised.
    // The extension is consulted only when the leading bytes match no known format.
    auto format = sniff_image_format(head, static_cast<std::size_t>(n));
    if (!format) format = image_format_from_ext(lower_extension(path));
    if (!format) return false;
    switch (*format) {
        case ImageFormat::Gif: return true;
        case ImageFormat::Png: return png_is_animated(f.fd);
        case ImageFormat::Webp: return webp_is_animated(f.fd);
        default: return false;
    }
}

Result<void> refuse_animated_target(const std::string& path) {
    if (TRY(is_animated_target(path))) return fail(std::string(kAnimatedTargetText));
    return ok();
}

// The folder is made beside the target because rename cannot cross file systems. The file is only
// created here; its descriptor closes on return, and the later steps open it again by path.
Result<StagedFile> StagedFile::create(const std::string& target) {
    std::string parent = fs::path(target).parent_path().string();
    // A bare name such as "a.png" has an empty parent; without this the folder would be made in
    // the root directory.
    if (parent.empty()) parent = ".";
    std::string folder;
    for (int attempt = 0;; ++attempt) {
        folder = parent + "/.tmp" + random_alnum(6);
        // mkdir tests and claims the name in one step. Only a taken name earns another try; other
        // errors end the loop at once.
        if (::mkdir(folder.c_str(), 0700) == 0) break;
        if (errno != EEXIST || attempt >= kNameAttempts) return fail(os_text(errno));
    }
    // The extension is carried over because copy_exif_into_jpeg checks the staged path itself for
    // a JPEG extension.
    const std::string ext = extension_of(target);
    const std::string file = folder + "/.tmp" + random_alnum(6) + (ext.empty() ? "" : "." + ext);
    // From here on the destructor removes the folder, also when the file cannot be made.
    StagedFile staged(target, folder, file);
    Fd f(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (f.fd < 0) return fail(os_text(errno));
    return staged;
}

// folder_ is emptied explicitly, since a moved-from string has no guaranteed content. An empty
// folder_ is what keeps the old object's destructor from deleting the folder the new one now owns.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      folder_(std::exchange(other.folder_, {})),
      file_(std::move(other.file_)) {}

StagedFile::~StagedFile() {
    if (folder_.empty()) return;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

Result<void> StagedFile::write(std::span<const std::uint8_t> data) {
    if (int err = write_whole(file_, data)) return fail(os_text(err));
    return ok();
}

// fsync works on the file, not on the descriptor that wrote it, so a fresh descriptor will do.
// Call this before replace_target: otherwise a crash after the rename could leave the target's
// name on content that never reached the disk.
Result<void> StagedFile::flush() {
    Fd f(::open(file_.c_str(), O_WRONLY | O_CLOEXEC));
    if (f.fd < 0 || ::fsync(f.fd) != 0) return fail(os_text(errno));
    const int fd = std::exchange(f.fd, -1);
    if (::close(fd) != 0) return fail(os_text(errno));
    return ok();
}

Result<void> StagedFile::replace_target() {
    struct stat st {};
    // The mode is set before the rename, so the file does not appear under the target's name with
    // the private 0600 first. An old target of mode 0640 yields 0640.
    const mode_t mode = ::stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : new_file_mode();
    if (::chmod(file_.c_str(), mode) != 0) return fail(os_text(errno));
    if (::rename(file_.c_str(), target_.c_str()) != 0) return fail(os_text(errno));
    return ok();
}

Result<std::string> StagedFile::place_numbered() {
    if (::chmod(file_.c_str(), new_file_mode()) != 0) return fail(os_text(errno));
    const fs::path target(target_);
    std::string candidate = target_;
    for (std::uint64_t n = 2;; ++n) {
        // Each round attempts the move itself instead of looking first whether the name is free;
        // EEXIST leads on to the next number.
        const int err = rename_no_replace(file_, candidate);
        if (err == 0) return candidate;
        if (err != EEXIST) return fail(os_text(err));
        const std::string name = target.filename().string();
        const std::string ext = extension_of(name);
        // The extra 1 is the dot: "photo.jpg" has 9 characters and a 3-character extension,
        // leaving the first 5. The stem comes from the original target each time, so the names run
        // photo_2.jpg, photo_3.jpg and not photo_2_3.jpg.
        const std::string stem = ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
        // Reached only after a clash, so a name without a usable stem is still accepted while it
        // is free.
        if (stem.empty() || !is_valid_utf8(stem)) return fail(missing_output_name_error());
        candidate =
            (target.parent_path() / format_text("{}_{}{}", stem, n, ext.empty() ? "" : "." + ext))
                .string();
    }
}

Result<void> write_output_file(const std::string& path,
                               const std::optional<std::string>& exif_source,
                               std::span<const std::uint8_t> data) {
    std::optional<ExifApp1> block;
    if (exif_source) block = read_jpeg_app1(*exif_source);
    TRY_VOID(refuse_animated_target(path));
    StagedFile staged = TRY(StagedFile::create(path));
    TRY_VOID(staged.write(data));
    // A source without an EXIF block is no error, but failing to insert one that was found aborts
    // the save. The insertion precedes the flush so that the rewritten bytes are synced too.
    if (block && has_jpeg_extension(path) && !copy_exif_into_jpeg(*block, staged.path()))
        return fail(std::string(kJpegExifWriteText));
    TRY_VOID(staged.flush());
    return staged.replace_target();
}

}  // namespace vistelo

namespace vistelo {

namespace {

// The formats the program writes, by the target's extension; none for any other.
std::optional<ImageFormat> written_format(const std::string& path) {
    const auto format = image_format_from_ext(lower_extension(path));
    if (format == ImageFormat::Jpeg || format == ImageFormat::Png || format == ImageFormat::Webp)
        return format;
    return std::nullopt;
}

std::optional<ImageFormat> content_format(std::span<const std::uint8_t> data) {
    return sniff_image_format(data.data(), data.size());
}

// Serves both as the format's name in messages and as the suffix of the temporary file holding
// received bytes.
std::string_view format_ext(ImageFormat format) {
    switch (format) {
        case ImageFormat::Jpeg: return "jpg";
        case ImageFormat::Png: return "png";
        case ImageFormat::Webp: return "webp";
        case ImageFormat::Gif: return "gif";
        default: return "bin";
    }
}

constexpr std::uint8_t kReencodeQuality = 92;

}  // namespace

Result<void> check_byte_signature(const std::string& path, std::span<const std::uint8_t> data) {
    const auto target = written_format(path);
    if (!target) return fail("只能保存为 JPG / PNG / WebP");
    // Unrecognised bytes give an empty optional, which never equals the target's format, so they
    // are refused as well.
    if (content_format(data) != target)
        return fail(format_text("数据不是 {} 图片，与目标扩展名不符", format_ext(*target)));
    return ok();
}

Result<void> write_output_file_as_target(const std::string& path,
                                         const std::optional<std::string>& exif_source,
                                         std::span<const std::uint8_t> data) {
    const auto target = written_format(path);
    const auto content = content_format(data);
    // Only a known mismatch is encoded again: PNG bytes for "a.webp" go on below, while PNG bytes
    // for "a.png" or for an extension outside the three formats are written verbatim.
    if (!target || !content || *content == *target)
        return write_output_file(path, exif_source, data);

    std::optional<ExifApp1> block;
    if (exif_source) block = read_jpeg_app1(*exif_source);
    TRY_VOID(refuse_animated_target(path));
    StagedFile staged = TRY(StagedFile::create(path));
    // The bytes are decoded from a file of their own format beside the staged one.
    const std::string received =
        (fs::path(staged.path()).parent_path() / format_text(".received.{}", format_ext(*content)))
            .string();
    // This file lies in the staging folder, so the StagedFile destructor removes it after success
    // and failure alike.
    if (int err = write_whole(received, data)) return fail(os_text(err));
    auto picture = decode_image_file(received);
    if (!picture) return fail(format_text("解码图片失败: {}", picture.error()));
    {
        std::FILE* f = std::fopen(staged.path().c_str(), "wbe");
        if (!f) return fail(os_text(errno));
        auto encoded = encode_image_stream(*picture, *target, f, kReencodeQuality);
        // The stream is closed before either result is checked, so no return leaks it. The close
        // result matters because buffered bytes may be written out only then, and the EXIF step
        // below reads the file by path.
        const bool closed = std::fclose(f) == 0;
        if (!encoded) return fail(format_text("编码失败: {}", encoded.error()));
        if (!closed) return fail(os_text(errno));
    }
    if (block && has_jpeg_extension(path) && !copy_exif_into_jpeg(*block, staged.path()))
        return fail(std::string(kJpegExifWriteText));
    TRY_VOID(staged.flush());
    return staged.replace_target();
}

}  // namespace vistelo

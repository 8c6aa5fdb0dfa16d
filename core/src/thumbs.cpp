/*
 * Makes thumbnails and keeps them as files in a cache folder. A request is checked, turned into a
 * file name from path, size and metadata, and answered from the cache if possible; otherwise the
 * picture is decoded, scaled, encoded and stored. Since the name covers the source's length and
 * modification time, a changed source gets a new file and the old one stays until the folder is
 * trimmed or cleared. Process-wide counters decide when to trim and keep temporary names distinct.
 */
#include "core/src/thumbs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "base/logger.h"
#include "base/private_dir.h"
#include "base/text.h"
#include "core/src/embedded_preview.h"
#include "core/src/file_scanner.h"
#include "core/src/format_converter/cache_key.h"
#include "core/src/format_converter/cache_records.h"
#include "core/src/format_converter/display.h"
#include "core/src/image_loader.h"
#include "core/src/image_loader/codecs.h"
#include "core/src/image_loader/ffmpeg.h"
#include "core/src/image_loader/raw.h"
#include "core/src/image_ops/convert.h"
#include "core/src/image_ops/resize.h"

namespace vistelo {

namespace fs = std::filesystem;

namespace {

// What this process has generated since it started, for deciding when to clean up.
struct ThumbCounters {
    std::atomic<std::uint32_t> generated{0};
    std::atomic<std::uint64_t> bytes_since_cleanup{0};
    std::atomic<std::uint64_t> store_serial{0};  // keeps concurrent stores' temporary files apart
};
ThumbCounters counters;

// 100-nanosecond intervals since 1601-01-01 UTC, the unit the cache key counts time in.
std::int64_t intervals_since_1601(const timespec& t) {
    // The 11644473600 seconds from 1601 to 1970, times 10^7. A time of 1.5 s after 1970 gives
    // 15000000 plus this.
    constexpr std::int64_t kEpochOffset = 116444736000000000;
    return static_cast<std::int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100 + kEpochOffset;
}

// Owns a TurboJPEG compressor; h is null when creation failed, so it must be tested before use.
struct TjHandle {
    tjhandle h = tjInitCompress();
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
};

// A cache file is served only when it is a whole JPEG: an interrupted or emptied file is made
// again instead of showing a broken picture.
std::optional<std::vector<std::uint8_t>> read_cached(const fs::path& file) {
    auto opened = codec::open_regular_file(file.string());
    if (!opened) return std::nullopt;
    const int fd = *opened;
    struct stat st;
    std::optional<std::vector<std::uint8_t>> out;
    // At least four bytes are needed for the start and end markers not to overlap; the upper bound
    // limits the allocation.
    if (fstat(fd, &st) == 0 && st.st_size >= 4 && st.st_size < (64 << 20)) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            // Zero means the file shrank after fstat; got then falls short and the file is
            // rejected below.
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        std::size_t n = bytes.size();
        // FF D8 opens a JPEG and FF D9 closes it, so a file cut off while being written fails
        // here.
        if (got == n && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[n - 2] == 0xFF &&
            bytes[n - 1] == 0xD9)
            out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

Result<DecodedImage> decode_source(const std::string& path, std::uint32_t size) {
    // Camera RAW: the preview the camera embedded is far cheaper than developing the RAW data,
    // and the RAW decoder's half-size mode is plenty for a thumbnail.
    if (is_raw_extension(lower_extension(path))) {
        if (auto preview = find_embedded_preview(path, size, true)) return std::move(*preview);
        return decode_raw_with_dcraw(path, true);
    }
    if (is_ffmpeg_format(path)) return decode_with_ffmpeg(path, true, size);
    // JPEG files at least twice the thumbnail's size are decoded DCT-scaled; the decoder still
    // checks its limits on the full size and applies the EXIF orientation.
    return decode_for_display(path, size);
}

}  // namespace

fs::path thumbs_dir() {
    fs::path root = cache_root_dir();
    // Without this test an empty root would yield the relative folder "thumbs".
    if (root.empty()) return {};
    return root / "thumbs";
}

std::string thumb_cache_key(std::string_view path, std::uint32_t size, const struct stat* meta) {
    CacheKeyHasher h;
    // The 0xFF byte cannot occur in UTF-8, so it marks where such a path ends and the size begins.
    // The order and width of the fields belong to the key: changing either makes the existing
    // cache files unreachable.
    h.add_bytes(path).add_u8(0xFF).add_u32(size);
    if (meta) {
        h.add_u64(static_cast<std::uint64_t>(meta->st_size)).add_u64(1);
        h.add_u64(static_cast<std::uint64_t>(intervals_since_1601(meta->st_mtim)));
    }
    h.add_u64(kThumbFormatVersion);
    return hex_key(h.finish());
}

Result<DecodedImage> thumbnail_picture(const DecodedImage& picture, std::uint32_t size) {
    // Converted first, because encode_thumbnail_jpeg accepts nothing but Rgb8.
    DecodedImage rgb = TRY(to_rgb8(picture));
    ImageSize fit = fit_inside(rgb->width(), rgb->height(), size, size);
    if (fit.width == 0 || fit.height == 0) return fail("图片尺寸无效");
    return resize(rgb, fit.width, fit.height, ResizeFilter::Triangle);
}

Result<std::vector<std::uint8_t>> encode_thumbnail_jpeg(const DecodedImage& rgb, int quality) {
    // TJPF_RGB makes the encoder read three bytes per pixel, so any other layout would be misread.
    if (rgb->type() != ColorType::Rgb8)
        return fail(format_text("缩略图编码失败: {}", "需要 8 位 RGB"));
    if (rgb->width() > 65535 || rgb->height() > 65535)
        return fail(format_text("缩略图编码失败: 尺寸 {}x{} 超出 JPEG 的上限 65535", rgb->width(),
                                rgb->height()));
    // A TurboJPEG handle must not be used by two threads at once; one per thread also saves
    // creating it for each picture.
    thread_local TjHandle tj;
    if (!tj.h) return fail(format_text("缩略图编码失败: {}", tjGetErrorStr2(nullptr)));
    // Starting from null lets TurboJPEG allocate the output, which therefore has to go back
    // through tjFree on success and on failure.
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    int rc = tjCompress2(tj.h, rgb->data(), static_cast<int>(rgb->width()),
                         static_cast<int>(rgb->row_bytes()), static_cast<int>(rgb->height()),
                         TJPF_RGB, &buf, &len, TJSAMP_420, quality, 0);
    if (rc != 0) {
        std::string why = tjGetErrorStr2(tj.h);
        tjFree(buf);
        return fail(format_text("缩略图编码失败: {}", why));
    }
    std::vector<std::uint8_t> out(buf, buf + len);
    tjFree(buf);
    return out;
}

void store_thumbnail(const fs::path& dir, const std::string& name,
                     const std::vector<std::uint8_t>& bytes) {
    // For example "<name>.tmp4711.3": the process id separates processes and the serial separates
    // threads of one process.
    std::string tmp_name =
        format_text("{}.tmp{}.{}", name, static_cast<long>(getpid()),
                    counters.store_serial.fetch_add(1, std::memory_order_relaxed));
    fs::path tmp = dir / tmp_name;
    // O_EXCL refuses a name that already exists, so a leftover temporary file makes this store
    // give up instead of writing into it.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on close, so its result counts too.
    if (::close(fd) != 0) ok = false;
    // The rename replaces the target in one step, so a reader sees the old file or the complete
    // new one, never a partial one. On any failure the temporary file is removed.
    if (!ok || ::rename(tmp.c_str(), (dir / name).c_str()) != 0) ::unlink(tmp.c_str());
}

// With the default bounds a folder of 250 MiB is left alone, while one of 300 MiB shrinks to 192
// MiB or less. Cache hits do not change a file's modification time, so the files made longest ago
// go first, even if they are still in use.
void trim_thumb_cache(const fs::path& dir, ThumbCacheBounds bounds) {
    struct Item {
        timespec mtime;
        std::uint64_t size;
        std::string name;
    };
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // On success the stream owns fd and closedir closes it; only the failure branch closes it
    // directly.
    DIR* d = fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    std::vector<Item> items;
    std::uint64_t total = 0;
    while (dirent* e = readdir(d)) {
        // Some file systems do not report a type, so unknown entries go on to fstatat, which
        // settles it.
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
        struct stat st;
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        items.push_back(Item{st.st_mtim, static_cast<std::uint64_t>(st.st_size), e->d_name});
        total += static_cast<std::uint64_t>(st.st_size);
    }
    if (total > bounds.high) {
        std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
            return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec < b.mtime.tv_sec
                                                    : a.mtime.tv_nsec < b.mtime.tv_nsec;
        });
        for (const Item& it : items) {
            if (total <= bounds.low) break;
            // A file that cannot be deleted stays in the total, so the loop goes on to newer ones.
            if (unlinkat(fd, it.name.c_str(), 0) == 0) total -= std::min(total, it.size);
        }
    }
    closedir(d);
}

Result<std::uint64_t> thumb_cache_size(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(strerror(errno));
    DIR* d = fdopendir(fd);
    if (!d) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(fd);
        return fail(strerror(err));
    }
    std::uint64_t total = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
        struct stat st;
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            total += static_cast<std::uint64_t>(st.st_size);
    }
    closedir(d);
    return total;
}

Result<void> clear_thumb_cache(const fs::path& dir) {
    if (dir.empty()) return fail("无法获取缓存目录");
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link is found too, and remove_all
    // then deletes the link and not its target.
    if (fs::exists(fs::symlink_status(dir, ec))) {
        fs::remove_all(dir, ec);
        if (ec) return fail(ec.message());
    }
    // The folder is created with the rights the umask leaves; the chmod afterwards narrows them to
    // the owner.
    fs::create_directories(dir, ec);
    if (ec) return fail(ec.message());
    ::chmod(dir.c_str(), 0700);
    return ok();
}

Result<std::vector<std::uint8_t>> generate_thumbnail(const std::string& path, std::uint32_t size,
                                                     const fs::path& dir) {
    if (!is_supported_image(path)) return fail("不支持的图片格式");
    if (size > kMaxThumbSize)
        return fail(format_text("缩略图尺寸 {} 超出上限 {}", size, kMaxThumbSize));
    if (auto missing = missing_decoder_message(path)) return fail(std::move(*missing));

    struct stat meta;
    bool have_meta = ::stat(path.c_str(), &meta) == 0;
    std::string name = thumb_cache_key(path, size, have_meta ? &meta : nullptr);
    // Without metadata the key cannot tell a changed source from the old one, so no cached file is
    // served.
    if (have_meta && !dir.empty()) {
        if (auto cached = read_cached(dir / name)) return std::move(*cached);
    }

    auto decoded = decode_source(path, size);
    // The log gets the path and the raw error, the caller a sentence for the user.
    if (!decoded) {
        log_error("thumbnail", format_text("{}: {}", path, decoded.error()));
        return fail(open_failed_text(decoded.error()));
    }
    DecodedImage small = TRY(thumbnail_picture(*decoded, size));
    decoded = fail("");  // the full picture is not needed any more
    auto jpeg = TRY(encode_thumbnail_jpeg(small, kThumbQuality));

    // The folder is made (mode 0700) only when there is something to store, so a hit costs one
    // metadata query and one read.
    if (!dir.empty() && ensure_private_dir(dir)) store_thumbnail(dir, name, jpeg);
    // fetch_add returns the count before this thumbnail, so the 256th sees 255 and passes the mask
    // test below.
    std::uint32_t before = counters.generated.fetch_add(1);
    // The size is added again because fetch_add returns the old sum. Cache hits return earlier and
    // count towards neither limit.
    std::uint64_t bytes = counters.bytes_since_cleanup.fetch_add(jpeg.size()) + jpeg.size();
    if ((before & 0xFF) == 0xFF || bytes >= kThumbCleanupBytes) {
        // Reset before the trim, so that other threads finishing meanwhile start a new count
        // instead of trimming for the same bytes.
        counters.bytes_since_cleanup.store(0);
        trim_thumb_cache(dir);
    }
    return jpeg;
}

}  // namespace vistelo

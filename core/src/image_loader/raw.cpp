/*
 * Decodes RAW photos by running an external program that writes a temporary TIFF, which is then
 * read back as an ordinary image. A request first tries the cache of decoded pictures; a full-size
 * one then takes a lock for its file and looks again before starting the program. Half-size
 * requests can be answered from the cache but neither take the file lock nor store their result.
 * The baseline exposure from the metadata is passed along as a brightness factor.
 */
#include "core/src/image_loader/raw.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "base/temp_file_names.h"
#include "base/text.h"
#include "core/src/exif_orientation.h"
#include "core/src/format_converter/cache_key.h"
#include "core/src/format_converter/cache_records.h"
#include "core/src/image_loader.h"
#include "core/src/image_loader/codecs.h"
#include "core/src/image_loader/components.h"
#include "core/src/image_loader/external_decode.h"
#include "core/src/system_hooks.h"

namespace vistelo {

namespace {

constexpr std::uint64_t kRawTimeoutSeconds = 180;
constexpr std::size_t kLockTablePruneAbove = 64;

constexpr const char* kNoRawPluginText =
    "未安装 RAW 解码组件（插件）。\n\n请打开「设置 → 插件 → RAW "
    "解码组件」，\n把组件放入插件目录后重试。";

// One lock per source file, so two full-size requests for the same file run the decoder once.
struct RawFileLocks {
    // Guards the map alone and is released before any decode; the mutexes inside the map are what
    // is held during one.
    std::mutex mutex;
    // Shared ownership lets a request keep its mutex alive even after the entry has left the
    // table.
    std::unordered_map<std::string, std::shared_ptr<std::mutex>> locks;
};

RawFileLocks& raw_file_locks() {
    static RawFileLocks table;
    return table;
}

std::shared_ptr<std::mutex> file_lock_for(const std::string& key) {
    auto& t = raw_file_locks();
    std::lock_guard lock(t.mutex);
    // Pruning is not a hard cap, as entries in use stay. New references are handed out only under
    // the table mutex, so a count of 1 cannot grow meanwhile. Dropping a busy entry would give the
    // next request a fresh mutex and start a second decoder for the same file.
    if (t.locks.size() > kLockTablePruneAbove) {
        // Entries nobody holds a reference to are idle.
        std::erase_if(t.locks, [](const auto& entry) { return entry.second.use_count() == 1; });
    }
    auto& slot = t.locks[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

}  // namespace

std::size_t raw_file_lock_count() {
    auto& t = raw_file_locks();
    std::lock_guard lock(t.mutex);
    return t.locks.size();
}

// Turns exposure stops into a linear factor, two to the power of ev: 0.5 gives 1.4142 and -1 gives
// 0.5000. The clamp keeps it between 0.0156 and 64.0000. Zero and non-finite values give nothing,
// so the option is left out.
std::optional<std::string> raw_brightness_argument(double ev) {
    if (!std::isfinite(ev) || ev == 0) return std::nullopt;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", std::pow(2.0, std::clamp(ev, -6.0, 6.0)));
    return std::string(buf);
}

std::optional<double> read_baseline_exposure(const std::string& path) {
    init_exif_reader();
    auto source = ExifSource::open(path);
    if (!source) return std::nullopt;
    try {
        auto image = Exiv2::ImageFactory::open(source->name());
        if (!image.get()) return std::nullopt;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.BaselineExposure"));
        if (it == exif.end() || it->count() == 0) return std::nullopt;
        if (it->typeId() != Exiv2::signedRational && it->typeId() != Exiv2::unsignedRational)
            return std::nullopt;
        auto r = it->toRational(0);
        // A zero denominator gives infinity or NaN here, which raw_brightness_argument turns away.
        return static_cast<double>(r.first) / static_cast<double>(r.second);
    } catch (...) {
        // Unreadable metadata just means no brightness correction; the decode still goes ahead.
        return std::nullopt;
    }
}

Result<DecodedImage> decode_raw_with_dcraw(const std::string& path, bool half) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return fail(format_text("无法读取文件信息: {}", std::strerror(errno)));
    // The decoder would wait on a named pipe or read a device without end.
    if (!S_ISREG(st.st_mode)) return fail(codec::not_regular_file_text(path));
    // Time and size are taken before decoding and are part of the cache key, so a picture stored
    // for a file that changed meanwhile does not match its new state.
    const std::int64_t mtime = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::error_code ec;
    auto canonical_path = fs::canonical(path, ec);
    const std::string canonical = ec ? path : canonical_path.string();

    // A kept full-size picture answers both modes.
    if (auto hit = decoded_cache_lookup(canonical, mtime, size)) return *hit;

    // Declared before the guard, so on return the mutex is unlocked before this reference to it is
    // dropped.
    std::shared_ptr<std::mutex> file_lock;
    std::unique_lock<std::mutex> file_held;
    if (!half) {
        file_lock = file_lock_for(file_cache_key(fs::path(path)).value_or(canonical));
        file_held = std::unique_lock(*file_lock);
        // Another request may have stored the picture while this one waited for the lock.
        if (auto hit = decoded_cache_lookup(canonical, mtime, size)) return *hit;
    }

    // Created after the file lock is held, so requests queued behind the same file do not occupy a
    // slot while they wait.
    DecodeSlot slot;
    auto plugin = find_raw_plugin();
    if (!plugin) return fail(kNoRawPluginText);

    auto root = cache_root_dir();
    if (root.empty()) return fail(format_text("创建临时目录失败: {}", std::strerror(ENOENT)));
    fs::create_directories(root, ec);
    if (ec) return fail(format_text("创建临时目录失败: {}", ec.message()));

    // Process id and counter together keep the names of parallel decodes apart.
    const auto n = next_temp_file_number();
    const auto output = root / fill_temp_name(kRawOutPattern, getpid(), n);
    TempFiles temps;
    temps.add(output);

    // Arguments on Linux are bytes, so any file name passes as it is: no ASCII-named copy of the
    // input is needed (raw_in names stay reserved for it). Children get absolute paths only.
    auto input = fs::absolute(path, ec);
    if (ec) return fail(format_text("无法读取文件信息: {}", ec.message()));

    // With dcraw's options, -w uses the camera's white balance, -o 1 selects sRGB and -T writes
    // TIFF. The input path must follow all the options, so it is appended last.
    std::vector<std::string> args = {"-q", "3", "-w", "-o", "1", "-T", "-Z", output.string()};
    if (half) args.push_back("-h");
    if (auto ev = read_baseline_exposure(path)) {
        if (auto b = raw_brightness_argument(*ev)) {
            args.push_back("-b");
            args.push_back(*b);
        }
    }
    args.push_back(input.string());

    ProcessCommand cmd{plugin->first, std::move(args), root, {}};
    auto run = run_program(cmd, kRawTimeoutSeconds, "RAW 解码组件");
    if (!run) return std::move(run).take_error();
    // The decoder also ends with 0 when it could not read the file, writing no TIFF; its
    // standard error then says why.
    if (run->exit_code != 0 || !fs::exists(output, ec))
        return fail(format_text("RAW 解码失败: {}", first_error_line(run->stderr_bytes)));

    // The format is chosen by the extension of the output name, so kRawOutPattern has to end in
    // one the reader knows.
    auto picture = decode_image_file(output.string());
    if (!picture) return fail(raw_result_error_text(picture.error()));
    // The cache answers both modes, so storing a half-size picture would hand it to later
    // full-size requests.
    if (!half) {
        write_dims_cache(fs::path(path), (*picture)->width(), (*picture)->height());
        decoded_cache_store(canonical, mtime, size, *picture);
    }
    return picture;
}

}  // namespace vistelo

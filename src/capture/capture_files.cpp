/*
 * Decides where a finished capture goes and writes it there without replacing a file.
 * capture_folder gathers the settings, the browser's folder and the known folders into
 * CaptureFolderInputs, and choose_capture_folder decides from those alone, though it may create
 * and probe a folder on the way. save_capture_image then encodes into a temporary file in the
 * target folder and tries the names from capture_file_name until a rename succeeds.
 */
#include "src/capture/capture_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "base/logger.h"
#include "base/text.h"
#include "core/src/encode_image.h"
#include "core/src/file_move.h"
#include "core/src/plugin_locations.h"
#include "platform/known_folders.h"
#include "src/capture.h"
#include "src/context.h"
#include "src/settings/store.h"
#include "src/system_hooks.h"

namespace vistelo {

namespace fs = std::filesystem;

namespace {

// Changes only A to Z, whatever the locale; the bytes of multi-byte UTF-8 characters pass through
// as they are.
std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::optional<std::string> non_blank(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    std::string t(trim_unicode_space(*s));
    if (t.empty()) return std::nullopt;
    return t;
}

// Tries a real write instead of reading permission bits. A folder created for the test stays
// behind, also when the probe then fails.
bool writable_folder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return false;
    const fs::path probe = dir / ".vistelo_write_probe";
    std::FILE* f = std::fopen(probe.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fputc('x', f) != EOF;
    // The byte may still sit in the stdio buffer after fputc, so a full disk can show up only when
    // the file is closed.
    const bool closed = std::fclose(f) == 0;
    fs::remove(probe, ec);
    return written && closed;
}

}  // namespace

fs::path choose_capture_folder(const CaptureFolderInputs& in) {
    // The user's own folder is taken without a write test; if it cannot be used,
    // save_capture_image reports that.
    if (auto dir = non_blank(in.capture_dir)) return fs::path(*dir);
    if (in.exe_folder && !in.exe_folder->empty()) {
        const fs::path beside = *in.exe_folder / kCaptureFolderName;
        if (writable_folder(beside)) return beside;
        log_info("capture",
                 format_text("程序目录不可写，默认保存目录退回当前文件夹: {}", beside.string()));
    }
    fs::path base;
    if (in.current_dir && !in.current_dir->empty())
        base = *in.current_dir;
    else if (in.last_dir && !in.last_dir->empty())
        base = *in.last_dir;
    else if (in.pictures && !in.pictures->empty())
        base = *in.pictures;
    else
        base = in.temp;
    fs::path last = base.filename();
    if (last.empty()) last = base.parent_path().filename();  // a trailing slash
    // Keeps captures from nesting when the browser already shows the capture folder:
    // "/pics/Vistelo_Catch/" is answered as it is, while "/pics" becomes "/pics/vistelo_catch".
    if (ascii_lower(last.string()) == kCaptureFolderName) return base;
    return base / kCaptureFolderName;
}

fs::path capture_folder(Context& ctx) {
    const AppSettings settings = load_settings();
    CaptureFolderInputs in;
    in.capture_dir = settings.capture_dir;
    // An installed copy lies in a system or data folder, no place for the user's pictures.
    const Locations loc = current_locations();
    if (!is_installed(loc)) in.exe_folder = loc.exe_dir;
    if (auto* state = ctx.find<CaptureState>()) {
        // The browser's folder can change on another thread, so it is copied under the lock. An
        // empty string counts as missing later on.
        std::lock_guard lock(state->mutex);
        in.current_dir = state->current_dir;
    }
    in.last_dir = settings.last_dir;
    in.pictures = platform::pictures_dir();
    in.temp = platform::runtime_dir();
    return choose_capture_folder(in);
}

std::string effective_capture_format(const AppSettings& settings) {
    if (!non_blank(settings.capture_format)) return "jpg";
    // Since the value is compared untrimmed, "PNG" gives png but " png" gives jpg, as does any
    // unknown format.
    return ascii_lower(*settings.capture_format) == "png" ? "png" : "jpg";
}

std::string capture_file_name(std::time_t when, const std::string& ext, unsigned attempt) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    if (attempt <= 1) return std::string(stamp) + "." + ext;
    return std::string(stamp) + "_" + std::to_string(attempt) + "." + ext;
}

Result<fs::path> save_capture_image(const DecodedImage& image, const fs::path& folder,
                                    const std::string& format, std::time_t when) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // An error does not matter if the folder is there after all, for example because another
    // process made it meanwhile.
    if (ec && !fs::is_directory(folder))
        return fail(format_text("创建保存目录失败 {}: {}", folder.string(), ec.message()));
    const bool png = format == "png";
    const std::string ext = png ? "png" : "jpg";

    // The temporary file lies in the target folder because a rename cannot cross file systems.
    // mkstemp creates it readable by the owner alone, hence the wider mode set afterwards.
    std::string temp = (folder / ".vistelo_capture_XXXXXX").string();
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return fail(format_text("保存截图失败 {}: {}", folder.string(), std::strerror(errno)));
    (void)fchmod(fd, 0644);
    std::FILE* out = fdopen(fd, "wb");
    if (!out) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(format_text("保存截图失败 {}: {}", temp, std::strerror(errno)));
    }
    auto encoded = encode_image_stream(image, png ? ImageFormat::Png : ImageFormat::Jpeg, out, 92);
    // fflush must come first: it hands the stdio buffer to the kernel, and fsync can only push to
    // disk what the kernel has.
    const bool flushed = std::fflush(out) == 0 && fsync(fileno(out)) == 0;
    // Kept now because fclose and unlink may overwrite errno before the message is built.
    const int flush_errno = errno;
    std::fclose(out);
    if (!encoded || !flushed) {
        ::unlink(temp.c_str());
        if (!encoded && !png) return fail(format_text("截图编码失败（JPEG）: {}", encoded.error()));
        return fail(
            format_text("保存截图失败 {}: {}", temp,
                        encoded ? std::string(std::strerror(flush_errno)) : encoded.error()));
    }
    // The name is claimed by the rename itself, so a file that appeared since is never replaced.
    for (unsigned attempt = 1; attempt < 10000; ++attempt) {
        const fs::path target = folder / capture_file_name(when, ext, attempt);
        const int err = rename_no_replace(temp, target.string());
        if (err == 0) return target;
        // Only a taken name is worth another attempt: a second capture within the same second
        // moves on to "_2". Other errors would repeat for every name, so they end the save.
        if (err != EEXIST) {
            ::unlink(temp.c_str());
            return fail(format_text("保存截图失败 {}: {}", target.string(), std::strerror(err)));
        }
    }
    ::unlink(temp.c_str());
    return fail(format_text("保存截图失败 {}: {}", folder.string(), "没有空闲的文件名"));
}

}  // namespace vistelo

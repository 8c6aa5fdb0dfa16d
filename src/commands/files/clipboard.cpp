// The clipboard commands: file lists and pictures onto the clipboard, a picture from it into a
// new file.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "base/logger.h"
#include "base/text.h"
#include "core/src/encode_image.h"
#include "core/src/file_move.h"
#include "core/src/image_loader.h"
#include "core/src/image_writer.h"
#include "shell/app_shell.h"
#include "src/clipboard_image.h"
#include "src/commands/files/files.h"

namespace vistelo {

namespace {

namespace fs = std::filesystem;

// Paths that cannot be used are dropped silently: of three paths with one missing, two are
// offered. The command fails only when none is left or the clipboard refuses the list.
Result<json> copy_files_to_clipboard(const Args& args, Context& ctx) {
    const auto paths = TRY(args.get<std::vector<std::string>>("paths"));
    std::vector<std::string> files;
    for (const auto& p : paths) {
        struct stat st {};
        // stat follows links, so a link to a regular file is accepted and a link to a folder is
        // not.
        if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::error_code ec;
        const fs::path absolute = fs::absolute(p, ec);
        // The program that pastes has its own working directory, so a relative path would mean
        // nothing to it. Normalising works on the text alone: "/a/b/../c.jpg" becomes "/a/c.jpg".
        // If no absolute form can be had, the path goes out as given.
        files.push_back(ec ? p : absolute.lexically_normal().string());
    }
    if (files.empty()) return fail("没有有效的文件路径");
    if (!offer_on_clipboard(ctx, file_list_formats(files))) return fail("写入剪贴板失败");
    return json(nullptr);
}

// A file that cannot be opened gives the same empty result as an empty file.
std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Hands over both the decoded pixels and the file's own bytes. Decoding comes first, so a file
// that is no readable picture fails before its bytes are loaded.
Result<json> copy_file_image_to_clipboard(const Args& args, Context& ctx) {
    const auto path = TRY(args.get<std::string>("path"));
    auto image = decode_for_display(path);
    if (!image) return fail(format_text("打开图片失败: {}", image.error()));
    const auto bytes = read_bytes(path);
    if (auto set = set_clipboard_image(ctx, *image, bytes); !set) {
        log_error("clipboard", format_text("{}: {}", path, set.error()));
        return fail(format_text("复制失败: {}", set.error()));
    }
    return json(nullptr);
}

Result<json> copy_image_to_clipboard(const Args& args, Context& ctx) {
    const auto data = TRY(args.get<std::vector<std::uint8_t>>("data"));
    TRY_VOID(copy_encoded_image_to_clipboard(ctx, data));
    return json(nullptr);
}

// The clipboard is read on the main thread; the task waits for what it found.
Result<ClipboardPixels> read_clipboard_image(Context& ctx) {
    auto* main_thread = ctx.find<MainThread>();
    auto* clipboard = ctx.find<Clipboard>();
    if (!main_thread || !clipboard) return fail("调度主线程失败: 没有可用的剪贴板");
    // Shared because a promise cannot be copied, while both the posted task and the inner callback
    // have to keep it alive, even after this function has returned early.
    auto promise = std::make_shared<std::promise<Result<ClipboardPixels>>>();
    auto answer = promise->get_future();
    if (!main_thread->post([promise, clipboard] {
            clipboard->read_image(
                [promise](Result<ClipboardPixels> got) { promise->set_value(std::move(got)); });
        }))
        return fail("调度主线程失败: 主循环已结束");
    Result<ClipboardPixels> got = fail("");
    try {
        // Blocks until the main thread answers, so this must not run on the main thread, which
        // would then wait for itself. If the callback is destroyed without being called, the last
        // promise goes with it and get() throws broken_promise instead of hanging.
        got = answer.get();
    } catch (const std::future_error& e) {
        return fail(format_text("等待剪贴板结果失败: {}", e.what()));
    }
    if (!got) {
        log_error("clipboard", "剪贴板中没有图片");
        return fail("剪贴板中没有图片");
    }
    return got;
}

Result<json> paste_image_from_clipboard(const Args& args, Context& ctx) {
    const auto target_dir = TRY(args.get<std::string>("targetDir"));
    ClipboardPixels pixels = TRY(read_clipboard_image(ctx));
    // Four bytes per pixel, computed in 64 bits: 1920x1080 needs 8294400, while 65536x65536 needs
    // 2^34, which would wrap to 0 in 32 bits.
    const std::uint64_t need = std::uint64_t{pixels.width} * pixels.height * 4;
    if (pixels.width == 0 || pixels.height == 0 || pixels.rgba.size() < need)
        return fail("剪贴板图片数据无效");
    auto buffer = ImageBuffer::create(ColorType::Rgba8, pixels.width, pixels.height);
    if (!buffer) return fail("剪贴板图片数据无效");
    // One block copy works only because rows are taken as tightly packed, width * 4 bytes each.
    // Bytes beyond the needed count are ignored.
    std::memcpy((*buffer)->data(), pixels.rgba.data(), need);
    const DecodedImage image = *buffer;

    const std::uint64_t secs = unix_seconds_now();
    std::error_code ec;
    fs::create_directories(target_dir, ec);
    if (ec) return fail(format_text("创建目标文件夹失败: {}", ec.message()));
    // The name has a resolution of one second, so two quick pastes ask for the same one; that is
    // why the file is finally placed with place_numbered() and not over the target.
    const std::string target = (fs::path(target_dir) / format_text("pasted_{}.png", secs)).string();
    StagedFile staged = TRY(StagedFile::create(target));
    if (auto written = encode_image(image, staged.path(), 0); !written)
        return fail(format_text("保存粘贴图片失败: {}", written.error()));
    TRY_VOID(staged.flush());
    return json(TRY(staged.place_numbered()));
}

}  // namespace

void register_clipboard_commands(Dispatcher& d) {
    d.add("copy_files_to_clipboard", copy_files_to_clipboard);
    d.add("copy_file_image_to_clipboard", copy_file_image_to_clipboard);
    d.add("copy_image_to_clipboard", copy_image_to_clipboard);
    d.add("paste_image_from_clipboard", paste_image_from_clipboard);
}

}  // namespace vistelo

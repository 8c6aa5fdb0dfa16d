/*
 * Turns pictures and file lists into clipboard formats and offers them to the desktop. Encoded
 * bytes are decoded first, then paired with a PNG form, and the finished list is handed to the
 * main thread, where the clipboard is called while the requesting thread waits for the result.
 * Decoding and encoding run on the caller's thread, and a failure in either returns before the
 * clipboard is touched. File lists are only built here, as two text formats holding the same URIs.
 */
#include "src/clipboard_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>

#include "base/text.h"
#include "core/src/encode_image.h"
#include "core/src/image_loader.h"
#include "shell/app_shell.h"
#include "src/context.h"

namespace vistelo {

namespace {

bool is_png(std::span<const std::uint8_t> b) {
    // The length is tested first, so empty or short input is never indexed.
    return b.size() > 3 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G';
}
bool is_jpeg(std::span<const std::uint8_t> b) {
    return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

std::string as_text(std::span<const std::uint8_t> b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

Result<std::string> encode_png(const DecodedImage& image) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&buffer, &size);
    if (!out) return fail(std::strerror(errno));
    auto done = encode_image_stream(image, ImageFormat::Png, out, 0);
    // The buffer pointer and size are final only after the stream is flushed or closed, so closing
    // comes before any use of them. The memory must be freed by the caller even when encoding
    // failed, hence the owner is set up ahead of the error returns.
    const bool closed = std::fclose(out) == 0;
    std::unique_ptr<char, decltype(&std::free)> owned(buffer, &std::free);
    if (!done) return fail(done.error());
    if (!closed) return fail("PNG 编码失败");
    return std::string(buffer, size);
}

// The codecs read from a descriptor; an anonymous in-memory file gives them one.
Result<DecodedImage> decode_bytes(std::span<const std::uint8_t> data) {
    auto format = sniff_image_format(data.data(), data.size());
    if (!format) return fail("无法识别的图片格式");
    const int fd = ::memfd_create("vistelo-clipboard", MFD_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    OpenedImage opened(fd, *format, "clipboard");
    std::size_t done = 0;
    // A write may take fewer bytes than asked or be interrupted by a signal, so it repeats from
    // the first byte not yet stored.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
    // Writing left the offset at the end; without the rewind a sequential reader would find no
    // data.
    if (::lseek(fd, 0, SEEK_SET) != 0) return fail(std::strerror(errno));
    return decode_opened(std::move(opened));
}

}  // namespace

// A PNG is always in the list: PNG input is passed on byte for byte, anything else is encoded from
// the decoded picture. JPEG input therefore yields two entries, the new PNG and its original
// bytes, while a WebP yields the PNG alone.
Result<std::vector<ClipboardFormat>> clipboard_payload(std::span<const std::uint8_t> encoded,
                                                       const DecodedImage& image) {
    std::vector<ClipboardFormat> formats;
    if (is_png(encoded))
        formats.push_back({"image/png", as_text(encoded)});
    else
        formats.push_back({"image/png", TRY(encode_png(image))});
    if (is_jpeg(encoded)) formats.push_back({"image/jpeg", as_text(encoded)});
    return formats;
}

Result<void> offer_on_clipboard(Context& ctx, std::vector<ClipboardFormat> formats) {
    auto* main_thread = ctx.find<MainThread>();
    auto* clipboard = ctx.find<Clipboard>();
    if (!main_thread || !clipboard) return fail("没有可用的剪贴板");
    // A promise can only be moved; holding it and the formats through shared pointers keeps the
    // posted closure copyable. The closure moves the formats out and sets the promise, so it must
    // run at most once.
    auto promise = std::make_shared<std::promise<Result<void>>>();
    auto answer = promise->get_future();
    auto shared = std::make_shared<std::vector<ClipboardFormat>>(std::move(formats));
    if (!main_thread->post([promise, clipboard, shared] {
            promise->set_value(clipboard->offer(std::move(*shared)));
        }))
        return fail("调度主线程失败: 主循环已结束");
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return fail("调度主线程失败: 主循环已结束");
    }
}

Result<void> set_clipboard_image(Context& ctx, const DecodedImage& image,
                                 std::span<const std::uint8_t> encoded) {
    auto formats = TRY(clipboard_payload(encoded, image));
    return offer_on_clipboard(ctx, std::move(formats));
}

Result<void> copy_encoded_image_to_clipboard(Context& ctx, std::span<const std::uint8_t> data) {
    auto image = decode_bytes(data);
    if (!image) return fail(format_text("解码图片失败: {}", image.error()));
    return set_clipboard_image(ctx, *image, data);
}

std::string file_uri_of(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' || c == '.' ||
                           c == '~';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

// The two formats separate entries differently: each URI in the first ends with CR LF, while the
// second starts with "copy" and puts a newline before each URI, with none at the end. An empty
// list gives an empty text and a bare "copy".
std::vector<ClipboardFormat> file_list_formats(const std::vector<std::string>& paths) {
    std::string uri_list, copied = "copy";
    for (const auto& p : paths) {
        const std::string uri = file_uri_of(p);
        uri_list += uri + "\r\n";
        copied += "\n" + uri;
    }
    return {{"text/uri-list", std::move(uri_list)},
            {"x-special/gnome-copied-files", std::move(copied)}};
}

}  // namespace vistelo

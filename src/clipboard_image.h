// Pictures and file lists on the desktop clipboard, as the commands and the image writer's copy
// target put them there. Callable from any thread: the clipboard itself is reached on the main
// thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/src/decoded_image.h"
#include "shell/clipboard.h"

namespace vistelo {

class Context;

// The forms a picture goes on the clipboard in: image/png (the bytes themselves when `encoded`
// is a PNG, else the picture encoded as PNG), then image/jpeg with the bytes themselves when
// `encoded` is a JPEG. `encoded` may be empty.
Result<std::vector<ClipboardFormat>> clipboard_payload(std::span<const std::uint8_t> encoded,
                                                       const DecodedImage& image);

// Offers `formats` on the clipboard from the main thread and waits for the outcome.
Result<void> offer_on_clipboard(Context& ctx, std::vector<ClipboardFormat> formats);

// clipboard_payload and offer_on_clipboard.
Result<void> set_clipboard_image(Context& ctx, const DecodedImage& image,
                                 std::span<const std::uint8_t> encoded);

// The image writer's copy target: decodes `data` (the format from its leading bytes) and puts the
// picture on the clipboard with those bytes. Fails with "解码图片失败: {}" for bytes that are not
// a picture the codecs read, leaving the clipboard as it was.
Result<void> copy_encoded_image_to_clipboard(Context& ctx, std::span<const std::uint8_t> data);

// The file list forms the file managers paste: text/uri-list (one file: URI per line, each line
// ended by CR LF) and x-special/gnome-copied-files ("copy", then one URI per line).
std::vector<ClipboardFormat> file_list_formats(const std::vector<std::string>& paths);

// The file: URI of an absolute path, every byte but unreserved ones and "/" percent-encoded.
std::string file_uri_of(const std::string& path);

}  // namespace vistelo

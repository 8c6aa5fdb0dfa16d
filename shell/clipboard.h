// The desktop clipboard as the commands use it: file lists, pictures and reading a picture back.
// Every call is made on the main thread; the commands post there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace vistelo {

// One form of the clipboard's content: its MIME type and its bytes.
struct ClipboardFormat {
    std::string mime;  // "image/png", "text/uri-list" ...
    std::string bytes;
};

// A picture read from the clipboard: 8-bit RGBA, rows top to bottom, each width * 4 bytes.
struct ClipboardPixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // Takes the clipboard and offers exactly these forms, in this order, until another program
    // takes it. Fails with the desktop's reason when it cannot be taken.
    virtual Result<void> offer(std::vector<ClipboardFormat> formats) = 0;
    // Reads the clipboard's picture: image/png first, then any picture type the desktop's image
    // loaders read. `done` runs once, later, on the main thread; its error is the reason.
    virtual void read_image(std::function<void(Result<ClipboardPixels>)> done) = 0;
    // Hands what we offer to the desktop's clipboard manager, so it outlives the program.
    virtual void store() = 0;
};

namespace gtk {
// The GTK clipboard (the CLIPBOARD selection).
std::shared_ptr<Clipboard> make_gtk_clipboard();
}  // namespace gtk

}  // namespace vistelo

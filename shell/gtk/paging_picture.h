// The neighbour a window paints by itself the moment its key goes down: decoded ahead on any
// thread, armed on the main thread, painted over the viewer's box at the first press of its key,
// and taken away when the page shows the step itself (or after a while, should it never say so).
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "shell/gtk/first_picture.h"
#include "shell/window.h"

namespace vistelo::gtk {

// The key of a DOM key name that steps the viewer; 0 for any other name.
guint paging_keyval(std::string_view dom_key);

// A decoded neighbour, ready to arm.
struct ArmedPaging {
    guint keyval = 0;
    DecodedPicture picture;
    FirstPicture spec;
    std::uint64_t serial = 0;
};

// Any thread: decodes `picture` no larger than the page shows it.
Result<ArmedPaging> decode_paging(const PagingPicture& picture, std::uint64_t serial);

// Main thread.
class PagingPainter {
  public:
    explicit PagingPainter(GtkOverlay* overlay) : overlay_(overlay) {}
    ~PagingPainter();
    PagingPainter(const PagingPainter&) = delete;
    PagingPainter& operator=(const PagingPainter&) = delete;

    // A call of the page newer than every call before it disarms at once; `arm` then arms it
    // with its decoded picture, unless a newer call has come in the meantime.
    void supersede(std::uint64_t serial);
    void arm(ArmedPaging armed);
    // The page shows the step armed with `serial`: its picture goes, whatever the order.
    void painted(std::uint64_t serial);
    // A key press on its way to the page: the armed picture goes on screen when it is the press
    // of its key without modifiers. Returns the serial it was armed with, else nothing.
    std::optional<std::uint64_t> press(const GdkEventKey& event);
    // The window's size or state changed: what was armed or painted no longer fits.
    void forget();

  private:
    void end_layer();
    static gboolean on_backstop(gpointer self);

    GtkOverlay* overlay_;
    std::optional<ArmedPaging> armed_;
    std::unique_ptr<FirstPictureLayer> layer_;
    std::uint64_t layer_serial_ = 0;
    std::uint64_t newest_ = 0;
    guint backstop_ = 0;
};

}  // namespace vistelo::gtk

/*
 * Keeps at most one decoded neighbour armed and at most one on screen. Serials tie the steps
 * together: supersede must announce a serial before arm will accept its picture, press turns the
 * armed picture into a layer, and painted with that same serial removes it. A timer removes the
 * layer if painted never comes.
 */
#include "shell/gtk/paging_picture.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <utility>

namespace vistelo::gtk {

namespace {

// How long a painted neighbour may wait for the page before it goes by itself: a page that
// never reports must not leave a picture it has not shown on screen.
constexpr guint kBackstopMs = 2500;

}  // namespace

guint paging_keyval(std::string_view dom_key) {
    if (dom_key == "ArrowRight") return GDK_KEY_Right;
    if (dom_key == "ArrowLeft") return GDK_KEY_Left;
    return 0;
}

Result<ArmedPaging> decode_paging(const PagingPicture& picture, std::uint64_t serial) {
    const guint keyval = paging_keyval(picture.key);
    if (!keyval) return fail("no step is made with the key " + picture.key);
    // The longer fitted side bounds the decode; if both are 0, the picture is decoded whole.
    const int long_edge =
        static_cast<int>(std::max(picture.picture.fit_width, picture.picture.fit_height));
    auto decoded = decode_first_picture(picture.picture.path, long_edge);
    if (!decoded) return fail(decoded.error());
    return ArmedPaging{keyval, std::move(*decoded), picture.picture, serial};
}

PagingPainter::~PagingPainter() {
    if (backstop_) g_source_remove(backstop_);
}

void PagingPainter::supersede(std::uint64_t serial) {
    if (serial <= newest_) return;
    newest_ = serial;
    armed_.reset();
}

void PagingPainter::arm(ArmedPaging armed) {
    // With 7 announced while 6 was still decoding, the late 6 is dropped here.
    if (armed.serial == newest_) armed_ = std::move(armed);
}

void PagingPainter::painted(std::uint64_t serial) {
    if (layer_ && layer_serial_ == serial) end_layer();
}

std::optional<std::uint64_t> PagingPainter::press(const GdkEventKey& event) {
    constexpr guint kModifiers = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK |
                                 GDK_SUPER_MASK | GDK_META_MASK | GDK_HYPER_MASK;
    // Caps Lock and Num Lock are not in the mask, so they do not block a step. While a layer is
    // up, further presses paint nothing and leave the armed picture in place.
    if (!armed_ || layer_ || (event.state & kModifiers) || event.keyval != armed_->keyval)
        return std::nullopt;
    ArmedPaging armed = std::move(*armed_);
    armed_.reset();
    layer_ = std::make_unique<FirstPictureLayer>(overlay_, std::move(armed.picture), armed.spec,
                                                 FirstPictureLayer::Cover::box);
    layer_serial_ = armed.serial;
    backstop_ = g_timeout_add(kBackstopMs, on_backstop, this);
    return armed.serial;
}

void PagingPainter::forget() {
    armed_.reset();
    end_layer();
}

void PagingPainter::end_layer() {
    layer_.reset();
    if (backstop_) g_source_remove(backstop_);
    backstop_ = 0;
}

gboolean PagingPainter::on_backstop(gpointer self) {
    auto* painter = static_cast<PagingPainter*>(self);
    // Cleared first, or end_layer would remove the source that is now running.
    painter->backstop_ = 0;  // the source ends with this call
    painter->end_layer();
    return G_SOURCE_REMOVE;
}

}  // namespace vistelo::gtk

/*
 * Reads rectangles of the X root window into RGBA bytes and lists the monitors. A grab starts from
 * an opaque black image, clips the request to the screen and overwrites only the visible part. It
 * tries a shared memory segment first and falls back to XGetImage over the connection. X reports
 * many errors late, so the code clears the pending error before a request and syncs before reading
 * the result.
 */
#include "platform/screen_grab.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <string>

#include "platform/x11_own_display.h"

namespace vistelo::platform {

namespace {

// The 8-bit value of the channel that `mask` selects in a pixel.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    // A mask of 0 has no lowest set bit, and the shift by its zero count would be undefined.
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long max = mask >> shift;
    const unsigned long v = (pixel & mask) >> shift;
    // Scales to 0..255 with rounding: mask 0xF800 gives shift 11 and max 31, so a value of 16
    // becomes (4080 + 15) / 31 = 132.
    return static_cast<std::uint8_t>(max == 255 ? v : (v * 255 + max / 2) / max);
}

std::string x_error_text(Display* dpy, int code) {
    char text[256] = {};
    XGetErrorText(dpy, code, text, sizeof text);
    return text;
}

// The root window's rectangle through a shared memory segment, which spares the copy of every
// pixel through the connection; null when the server offers no shared memory (a remote
// display) or the segment cannot be had. The image's data lives in the segment: free it with
// destroy_shm_image.
struct ShmImage {
    XImage* image = nullptr;
    XShmSegmentInfo info{};
};

// Each failure undoes the steps already taken and returns a null image, which sends the caller to
// XGetImage.
ShmImage shm_get_image(Display* dpy, int screen, int x, int y, unsigned w, unsigned h) {
    ShmImage out;
    if (!XShmQueryExtension(dpy)) return out;
    XImage* image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen),
                                    ZPixmap, nullptr, &out.info, w, h);
    if (!image) return out;
    out.info.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * h, IPC_CREAT | 0600);
    if (out.info.shmid < 0) {
        XDestroyImage(image);
        return out;
    }
    out.info.shmaddr = image->data = static_cast<char*>(shmat(out.info.shmid, nullptr, 0));
    // Marked for removal at once: the segment goes with its last user, even after a crash.
    shmctl(out.info.shmid, IPC_RMID, nullptr);
    if (out.info.shmaddr == reinterpret_cast<char*>(-1)) {
        // shmat's failure value is not memory, so it must not stay in the image as its data.
        image->data = nullptr;
        XDestroyImage(image);
        return out;
    }
    // The server has to write the pixels into the segment.
    out.info.readOnly = False;
    // Drops an older error, so that the one taken after XSync belongs to the attach or the copy.
    take_own_display_error();
    // The server attaches by id after the segment was marked for removal; Linux allows this as
    // long as our own attachment keeps it alive.
    bool got = XShmAttach(dpy, &out.info) &&
               XShmGetImage(dpy, RootWindow(dpy, screen), image, x, y, AllPlanes);
    // XShmAttach only queues its request, so a refusal by the server is known only after this
    // round trip.
    XSync(dpy, False);
    if (take_own_display_error()) got = false;
    if (!got) {
        XShmDetach(dpy, &out.info);
        XSync(dpy, False);
        take_own_display_error();
        shmdt(out.info.shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
        return out;
    }
    out.image = image;
    return out;
}

void destroy_shm_image(Display* dpy, ShmImage& shm) {
    // The server lets go first, and XSync makes sure it has done so before our own mapping is
    // removed.
    XShmDetach(dpy, &shm.info);
    XSync(dpy, False);
    take_own_display_error();
    shmdt(shm.info.shmaddr);
    // The pixels were in the segment, not on the heap, so XDestroyImage gets no pointer to them.
    shm.image->data = nullptr;
    XDestroyImage(shm.image);
    shm.image = nullptr;
}

class X11ScreenGrabber : public ScreenGrabber {
  public:
    Result<ScreenPixels> grab_screen_rect(std::int32_t x, std::int32_t y, std::int32_t width,
                                          std::int32_t height) override {
        if (width <= 0 || height <= 0)
            return fail("抓屏区域非法: " + std::to_string(width) + "x" + std::to_string(height));
        ScreenPixels out{width, height, {}};
        // Widened before multiplying: 40000 x 40000 x 4 bytes does not fit in 32 bits.
        out.rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
        // Alpha is set here once; the copy loops below write only red, green and blue.
        for (std::size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;

        auto own = lock_own_display();
        Display* dpy = own.display;
        if (!dpy) return fail("无法连接 X 服务器");
        const int screen = DefaultScreen(dpy);
        Visual* visual = DefaultVisual(dpy, screen);
        // The other visual classes have no separate red, green and blue masks to take a pixel
        // apart with.
        if (visual->c_class != TrueColor && visual->c_class != DirectColor)
            return fail("不支持的屏幕颜色格式");
        // Only the part on the screen is read: asking the server for more is an error.
        const std::int64_t sw = DisplayWidth(dpy, screen), sh = DisplayHeight(dpy, screen);
        // Clips in 64 bits, since x + width can pass the 32-bit range. With x = -10 and width 100
        // on a 1920 wide screen, left is 0 and right is 90, and the first 10 columns of the result
        // stay black.
        const std::int64_t left = std::max<std::int64_t>(x, 0), top = std::max<std::int64_t>(y, 0);
        const std::int64_t right = std::min<std::int64_t>(std::int64_t(x) + width, sw);
        const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(y) + height, sh);
        // A rectangle wholly off the screen is a success with an all-black image.
        if (left >= right || top >= bottom) return out;

        // A single pixel (the colour pick) is cheaper over the connection.
        ShmImage shm;
        if ((right - left) * (bottom - top) > 1)
            shm = shm_get_image(dpy, screen, static_cast<int>(left), static_cast<int>(top),
                                static_cast<unsigned>(right - left),
                                static_cast<unsigned>(bottom - top));
        XImage* image = shm.image;
        if (!image) {
            // Clears what a failed shared memory attempt may have left, so the text below names
            // XGetImage's own error.
            take_own_display_error();
            image = XGetImage(dpy, RootWindow(dpy, screen), static_cast<int>(left),
                              static_cast<int>(top), static_cast<unsigned>(right - left),
                              static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
            XSync(dpy, False);
            const int error = take_own_display_error();
            if (!image)
                return fail("XGetImage 失败: " +
                            (error ? x_error_text(dpy, error) : std::string("没有图像")));
        }
        // The usual 32-bit little-endian layout is read directly; anything else pixel by pixel.
        const bool bgrx = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                          image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
                          image->blue_mask == 0xFF;
        for (std::int64_t row = top; row < bottom; ++row) {
            // Offsets count from the requested corner, not the clipped one: with x = -10 and left
            // = 0, each row starts 10 pixels, or 40 bytes, in.
            std::uint8_t* dst =
                &out.rgba[(static_cast<std::size_t>(row - y) * width + (left - x)) * 4];
            // Source rows may be padded, so they are stepped by bytes_per_line and not by the
            // width.
            const auto* src = reinterpret_cast<const std::uint8_t*>(image->data) +
                              static_cast<std::size_t>(row - top) * image->bytes_per_line;
            for (std::int64_t col = left; col < right; ++col, dst += 4) {
                if (bgrx) {
                    const std::uint8_t* px = src + (col - left) * 4;
                    // Red in the high bits of a little-endian pixel means the bytes lie in memory
                    // as blue, green, red, unused.
                    dst[0] = px[2], dst[1] = px[1], dst[2] = px[0];
                    continue;
                }
                const unsigned long p =
                    XGetPixel(image, static_cast<int>(col - left), static_cast<int>(row - top));
                dst[0] = channel(p, image->red_mask);
                dst[1] = channel(p, image->green_mask);
                dst[2] = channel(p, image->blue_mask);
            }
        }
        // The two kinds of image are freed differently: a shared one also has a segment to detach,
        // while XDestroyImage frees the pixels of the other.
        if (shm.image)
            destroy_shm_image(dpy, shm);
        else
            XDestroyImage(image);
        return out;
    }
};

}  // namespace

Result<std::vector<MonitorRect>> list_monitors() {
    auto own = lock_own_display();
    Display* dpy = own.display;
    if (!dpy) return fail("无法连接 X 服务器");
    std::vector<MonitorRect> out;
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(dpy, &event_base, &error_base)) {
        int count = 0;
        // True asks for active monitors only.
        if (XRRMonitorInfo* info = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count)) {
            for (int i = 0; i < count; ++i)
                if (info[i].width > 0 && info[i].height > 0)
                    out.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
            XRRFreeMonitors(info);
        }
    }
    // Reached without RandR, and also when it names no monitor with an area, so a successful
    // result is never empty.
    if (out.empty()) {
        const int screen = DefaultScreen(dpy);
        out.push_back({0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)});
    }
    return out;
}

// Right and bottom edges are exclusive: with two 1920 wide monitors side by side, x = 1920 belongs
// to the second. The pointer points into `monitors` and is valid only as long as that vector is
// unchanged.
const MonitorRect* monitor_at(const std::vector<MonitorRect>& monitors, std::int32_t x,
                              std::int32_t y) {
    for (const MonitorRect& m : monitors)
        if (x >= m.x && y >= m.y && std::int64_t(x) < std::int64_t(m.x) + m.width &&
            std::int64_t(y) < std::int64_t(m.y) + m.height)
            return &m;
    return monitors.empty() ? nullptr : &monitors.front();
}

std::shared_ptr<ScreenGrabber> make_x11_screen_grabber() {
    return std::make_shared<X11ScreenGrabber>();
}

}  // namespace vistelo::platform

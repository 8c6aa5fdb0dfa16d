// GIF: the first frame composed on the logical screen (the page plays animations itself).
#include <gif_lib.h>

#include <cstring>

#include "base/text.h"
#include "core/src/image_loader/codecs.h"

namespace vistelo::codec {

namespace {

// The read position handed to giflib through UserData. The file is read at explicit offsets, so
// `pos` is what moves the stream forward.
struct Source {
    int fd;
    std::uint64_t pos = 0;
};

// giflib takes a count below `len` as a read error, so a failed read and the end of the file both
// surface as giflib's own error, and the text from read_at is lost.
int read_source(GifFileType* gif, GifByteType* buf, int len) {
    auto* src = static_cast<Source*>(gif->UserData);
    auto got = read_at(src->fd, src->pos, buf, static_cast<std::size_t>(len));
    if (!got) return 0;
    src->pos += *got;
    return static_cast<int>(*got);
}

// GifErrorString gives null for a code it does not know, and a std::string must not be built from
// null.
std::string gif_error(int code) {
    const char* s = GifErrorString(code);
    return s ? s : "GIF 解码失败";
}

struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        int err = 0;
        if (gif) DGifCloseFile(gif, &err);
    }
};

}  // namespace

Result<DecodedImage> decode_gif(int fd) {
    Source src{fd};
    int err = 0;
    GifFileType* gif = DGifOpen(&src, read_source, &err);
    if (!gif) return fail(gif_error(err));
    // Declared after `src` so that it is destroyed first: giflib holds a pointer to `src` until
    // the file is closed.
    GifCloser closer{gif};
    const auto sw = static_cast<std::uint32_t>(gif->SWidth),
               sh = static_cast<std::uint32_t>(gif->SHeight);
    MutableImage out = TRY(new_image(ColorType::Rgba8, sw, sh));
    // Zero is fully transparent here. Canvas outside the frame and pixels that put_row skips are
    // never written, so they keep this value.
    std::memset(out->data(), 0, out->size_bytes());

    // Colour indexes run from 0 to 255, so -1 matches none of them.
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return fail(gif_error(gif->Error));
        if (type == TERMINATE_RECORD_TYPE) return fail("GIF 文件没有图像");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return fail(gif_error(gif->Error));
            // ext[0] is the block's length and the data starts at ext[1]. Bit 0 of the flags says
            // whether the index in ext[4] counts: flags 1 and index 5 make index 5 transparent,
            // flags 0 reset it to none.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4)
                transparent = (ext[1] & 1) ? ext[4] : -1;
            // The remaining sub-blocks must be read through to the null that ends them, or the
            // next record would be looked for in the middle of this one.
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR)
                    return fail(gif_error(gif->Error));
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return fail(gif_error(gif->Error));
        const GifImageDesc& d = gif->Image;
        // A frame's own palette takes precedence over the shared one.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!map || !map->Colors) return fail("GIF 缺少调色板");
        if (d.Width <= 0 || d.Height <= 0) return DecodedImage(std::move(out));
        std::unique_ptr<GifPixelType[]> line(new (std::nothrow)
                                                 GifPixelType[static_cast<std::size_t>(d.Width)]);
        if (!line) return fail("内存不足");
        // The frame may reach past the canvas, so each pixel is clipped: Left 10 and Width 20 on a
        // canvas 16 wide draws x 0 to 5 only. The 64-bit sums cannot overflow.
        auto put_row = [&](int y) {
            const std::int64_t cy = std::int64_t{d.Top} + y;
            if (cy < 0 || cy >= sh) return;
            std::uint8_t* row = out->row(static_cast<std::uint32_t>(cy));
            for (int x = 0; x < d.Width; ++x) {
                const std::int64_t cx = std::int64_t{d.Left} + x;
                const int idx = line[static_cast<std::size_t>(x)];
                if (cx < 0 || cx >= sw || idx == transparent || idx >= map->ColorCount) continue;
                std::uint8_t* p = row + cx * 4;
                const GifColorType& c = map->Colors[idx];
                p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
            }
        };
        if (d.Interlace) {
            // Interlaced rows are stored in four passes. With Height 10 they arrive as 0, 8, then
            // 4, then 2, 6, then 1, 3, 5, 7, 9. Rows that fall off the canvas are still read,
            // because the compressed data can only be taken in sequence.
            static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = kStart[pass]; y < d.Height; y += kStep[pass]) {
                    if (DGifGetLine(gif, line.get(), d.Width) == GIF_ERROR)
                        return fail(gif_error(gif->Error));
                    put_row(y);
                }
        } else {
            for (int y = 0; y < d.Height; ++y) {
                if (DGifGetLine(gif, line.get(), d.Width) == GIF_ERROR)
                    return fail(gif_error(gif->Error));
                put_row(y);
            }
        }
        return DecodedImage(std::move(out));
    }
}

Result<Header> gif_header(Bytes head) {
    const std::uint8_t* p = head.data();
    if (head.size() < 6 || (std::memcmp(p, "GIF87a", 6) != 0 && std::memcmp(p, "GIF89a", 6) != 0))
        return fail("不是 GIF 文件");
    if (head.size() < 10) return fail(truncated_text());
    // The logical screen size, which is also the canvas decode_gif allocates, so both report the
    // same dimensions even when the first frame is smaller.
    const std::uint32_t w = le16(p + 6), h = le16(p + 8);
    if (w == 0 || h == 0) return fail(format_text("图片尺寸无效: {}x{}", w, h));
    return Header{w, h, ColorType::Rgba8};
}

}  // namespace vistelo::codec

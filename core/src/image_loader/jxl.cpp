// JPEG XL through libjxl. The decoder applies the orientation of the JPEG XL header itself, so
// pictures and sizes from here are upright.
#include <fcntl.h>
#include <jxl/decode.h>
#include <jxl/resizable_parallel_runner.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/text.h"
#include "core/src/image_loader.h"
#include "core/src/image_loader/codecs.h"

namespace vistelo::codec {

namespace {

constexpr const char* kHeaderEnded = "reader ended before parsing image header";
// A header behind more metadata than this is not looked for: the size read would otherwise grow
// with the file.
constexpr std::size_t kHeaderSearchBytes = 16u << 20;

struct Decoder {
    JxlDecoder* dec = JxlDecoderCreate(nullptr);
    void* runner = nullptr;
    ~Decoder() {
        if (dec) JxlDecoderDestroy(dec);
        if (runner) JxlResizableParallelRunnerDestroy(runner);
    }
};

// Samples of at most 8 bits come as u8, deeper integers as u16, floating-point samples as f32;
// grey float has no colour type of its own and is widened to RGB.
struct Layout {
    ColorType type;
    JxlPixelFormat format;
};
Layout layout_for(const JxlBasicInfo& info) {
    const bool alpha = info.alpha_bits > 0;
    const bool grey = info.num_color_channels == 1;
    ColorType type;
    JxlDataType data;
    if (info.exponent_bits_per_sample > 0) {
        type = alpha ? ColorType::Rgba32F : ColorType::Rgb32F;
        data = JXL_TYPE_FLOAT;
    } else if (info.bits_per_sample <= 8) {
        type = grey ? (alpha ? ColorType::La8 : ColorType::L8)
                    : (alpha ? ColorType::Rgba8 : ColorType::Rgb8);
        data = JXL_TYPE_UINT8;
    } else {
        type = grey ? (alpha ? ColorType::La16 : ColorType::L16)
                    : (alpha ? ColorType::Rgba16 : ColorType::Rgb16);
        data = JXL_TYPE_UINT16;
    }
    return {type, JxlPixelFormat{channel_count(type), data, JXL_NATIVE_ENDIAN, 0}};
}

Size upright(const JxlBasicInfo& info) {
    if (info.orientation >= JXL_ORIENT_TRANSPOSE) return {info.ysize, info.xsize};
    return {info.xsize, info.ysize};
}

}  // namespace

Result<DecodedImage> decode_jxl(Bytes data) {
    Decoder d;
    if (!d.dec) return fail("内存不足");
    d.runner = JxlResizableParallelRunnerCreate(nullptr);
    if (d.runner) JxlDecoderSetParallelRunner(d.dec, JxlResizableParallelRunner, d.runner);
    if (JxlDecoderSubscribeEvents(d.dec, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(d.dec, data.data(), data.size()) != JXL_DEC_SUCCESS)
        return fail("decoder setup failed");
    // The input stays open: asking for more then means the file ended early.

    MutableImage out;
    Layout layout{};
    for (;;) {
        const JxlDecoderStatus st = JxlDecoderProcessInput(d.dec);
        switch (st) {
            case JXL_DEC_ERROR: return fail("decoder error");
            case JXL_DEC_NEED_MORE_INPUT:
                return fail(out ? "reader ended before the end of the image data" : kHeaderEnded);
            case JXL_DEC_BASIC_INFO: {
                JxlBasicInfo info;
                if (JxlDecoderGetBasicInfo(d.dec, &info) != JXL_DEC_SUCCESS)
                    return fail("decoder error");
                layout = layout_for(info);
                const Size size = upright(info);
                out = TRY(new_image(layout.type, size.first, size.second));
                if (d.runner)
                    JxlResizableParallelRunnerSetThreads(
                        d.runner, JxlResizableParallelRunnerSuggestThreads(info.xsize, info.ysize));
                break;
            }
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                std::size_t need = 0;
                if (!out ||
                    JxlDecoderImageOutBufferSize(d.dec, &layout.format, &need) != JXL_DEC_SUCCESS ||
                    need != out->size_bytes() ||
                    JxlDecoderSetImageOutBuffer(d.dec, &layout.format, out->data(), need) !=
                        JXL_DEC_SUCCESS)
                    return fail("output buffer does not match the image");
                break;
            }
            case JXL_DEC_FULL_IMAGE:  // the first frame is the picture; animation is the page's
            case JXL_DEC_SUCCESS:
                if (!out) return fail(kHeaderEnded);
                return DecodedImage(std::move(out));
            default: break;
        }
    }
}

Result<Header> jxl_header(int fd) {
    // The header sits near the start unless boxes of metadata come first; read more only then.
    std::size_t want = 256 * 1024;
    for (;;) {
        std::vector<std::uint8_t> buf(want);
        const std::size_t got = TRY(read_at(fd, 0, buf.data(), buf.size()));
        Decoder d;
        if (!d.dec) return fail("内存不足");
        JxlDecoderSubscribeEvents(d.dec, JXL_DEC_BASIC_INFO);
        JxlDecoderSetInput(d.dec, buf.data(), got);
        if (got < want) JxlDecoderCloseInput(d.dec);
        const JxlDecoderStatus st = JxlDecoderProcessInput(d.dec);
        if (st == JXL_DEC_BASIC_INFO) {
            JxlBasicInfo info;
            if (JxlDecoderGetBasicInfo(d.dec, &info) != JXL_DEC_SUCCESS)
                return fail("decoder error");
            const Size size = upright(info);
            return Header{size.first, size.second, layout_for(info).type};
        }
        if (st != JXL_DEC_NEED_MORE_INPUT || got < want || want >= kHeaderSearchBytes)
            return fail(st == JXL_DEC_ERROR ? "decoder error" : kHeaderEnded);
        want *= 4;
    }
}

Result<DecodedImage> decode_jxl_file(const std::string& path) {
    auto opened = open_regular_file(path);
    if (!opened) return fail(open_failed_text(opened.error()));
    const int fd = *opened;
    auto file = read_all(fd);
    ::close(fd);
    if (!file) return fail(format_text("JXL 解码失败: {}", file.error()));
    auto picture = decode_jxl(file->bytes());
    if (!picture) return fail(format_text("JXL 解码失败: {}", picture.error()));
    return picture;
}

}  // namespace vistelo::codec

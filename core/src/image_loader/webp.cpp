#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

#include "base/text.h"
#include "core/src/image_loader/codecs.h"

namespace vistelo::codec {

namespace {

const char* vp8_status_text(VP8StatusCode code) {
    switch (code) {
        case VP8_STATUS_OUT_OF_MEMORY: return "内存不足";
        case VP8_STATUS_INVALID_PARAM: return "WebP 参数无效";
        case VP8_STATUS_BITSTREAM_ERROR: return "WebP 数据流错误";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "WebP 特性不受支持";
        case VP8_STATUS_SUSPENDED: return "WebP 解码暂停";
        case VP8_STATUS_USER_ABORT: return "WebP 解码中止";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "文件数据不完整";
        default: return "WebP 解码失败";
    }
}

// An animation's first frame, composed on its canvas (animation itself is played by the page).
Result<DecodedImage> decode_first_frame(Bytes data, int width, int height) {
    MutableImage out = TRY(new_image(ColorType::Rgba8, static_cast<std::uint32_t>(width),
                                     static_cast<std::uint32_t>(height)));
    WebPAnimDecoderOptions opts;
    if (!WebPAnimDecoderOptionsInit(&opts)) return fail("WebP 解码器版本不符");
    opts.color_mode = MODE_RGBA;
    opts.use_threads = 0;
    WebPData wd{data.data(), data.size()};
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&wd, &opts);
    if (!dec) return fail("WebP 动画数据无效");
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    const bool got = WebPAnimDecoderGetNext(dec, &frame, &timestamp) && frame;
    if (got) std::memcpy(out->data(), frame, out->size_bytes());
    WebPAnimDecoderDelete(dec);
    if (!got) return fail("WebP 动画帧解码失败");
    return DecodedImage(std::move(out));
}

}  // namespace

Result<DecodedImage> decode_webp(Bytes data) {
    WebPBitstreamFeatures f;
    VP8StatusCode st = WebPGetFeatures(data.data(), data.size(), &f);
    if (st != VP8_STATUS_OK) return fail(vp8_status_text(st));
    if (f.has_animation) {
        WebPData wd{data.data(), data.size()};
        WebPDemuxer* demux = WebPDemux(&wd);
        if (!demux) return fail("WebP 动画数据无效");
        const int cw = static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH));
        const int ch = static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT));
        WebPDemuxDelete(demux);
        return decode_first_frame(data, cw, ch);
    }
    const ColorType type = f.has_alpha ? ColorType::Rgba8 : ColorType::Rgb8;
    MutableImage out = TRY(
        new_image(type, static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height)));
    const int stride = static_cast<int>(out->row_bytes());
    const std::size_t size = out->size_bytes();
    std::uint8_t* ok = f.has_alpha
                           ? WebPDecodeRGBAInto(data.data(), data.size(), out->data(), size, stride)
                           : WebPDecodeRGBInto(data.data(), data.size(), out->data(), size, stride);
    if (!ok) return fail("WebP 解码失败");
    return DecodedImage(std::move(out));
}

Result<Header> webp_header(Bytes head) {
    const std::uint8_t* p = head.data();
    if (head.size() < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WEBP", 4) != 0)
        return fail("不是 WebP 文件");
    // The extended header carries the canvas size directly.
    if (head.size() >= 30 && std::memcmp(p + 12, "VP8X", 4) == 0) {
        const std::uint32_t w = 1 + (p[24] | p[25] << 8 | p[26] << 16);
        const std::uint32_t h = 1 + (p[27] | p[28] << 8 | p[29] << 16);
        const bool alpha_or_animation = (p[20] & 0x12) != 0;
        return Header{w, h, alpha_or_animation ? ColorType::Rgba8 : ColorType::Rgb8};
    }
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(p, head.size(), &f) != VP8_STATUS_OK) return fail("WebP 文件头无效");
    return Header{static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height),
                  f.has_alpha ? ColorType::Rgba8 : ColorType::Rgb8};
}

}  // namespace vistelo::codec

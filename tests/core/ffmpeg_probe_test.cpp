/*
 * Checks the two functions that deal with FFmpeg's text output, on fixed strings and without
 * starting a program. One finds the picture's size in a report, the other builds the message shown
 * to the user after a failure.
 */
#include <gtest/gtest.h>

#include "core/src/image_loader/ffmpeg.h"

namespace vistelo {
namespace {

using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

TEST(FfmpegProbe, ReadsTheSizeAndTurnsItByTheRotation) {
    const std::string stream =
        "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.heic':\n"
        "  Stream #0:0[0x1]: Video: hevc (Main Still Picture), yuvj420p(pc), 4032x3024, 1 fps\r\n";
    // A quarter turn swaps the sides, 4032x3024 to 3024x4032, for -90, 270 and also 90.4, while
    // 180 keeps them. A rotation that is no number is passed over and the next one counts. The
    // "0x1" in the stream's tag must not be taken for a size.
    struct Case {
        std::string report;
        Size size;
    } cases[] = {
        {stream, Size{{4032, 3024}}},
        {stream + "    displaymatrix: rotation of -90.00 degrees\n", Size{{3024, 4032}}},
        {stream + "    displaymatrix: rotation of 270 degrees\n", Size{{3024, 4032}}},
        {stream + "    displaymatrix: rotation of 180.00 degrees\n", Size{{4032, 3024}}},
        {stream + "    rotation of abc\n    rotation of 90.4\n", Size{{3024, 4032}}},
        {"Stream #0:1[0x2]: Video: av1, 8x8\n", std::nullopt},      // too small for a size
        {"Stream 99999999999x20\nStream 20x30\n", Size{{20, 30}}},  // beyond 32 bits: passed over
        {"moov atom not found\n", std::nullopt},
        {"", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(parse_ffmpeg_probe(c.report), c.size) << c.report;
}

TEST(FfmpegProbe, FailureTextCarriesTheHintOfTheFileType) {
    struct Case {
        const char* path;
        const char* text;
    } cases[] = {
        {"/p/IMG.HEIC", "FFmpeg 解码失败（HEIC/HEIF 格式）\n\n错误信息: 未知错误"},
        {"/p/a.heif", "FFmpeg 解码失败（HEIC/HEIF 格式）\n\n错误信息: 未知错误"},
        {"/p/a.avif", "FFmpeg 解码失败（AVIF 格式）\n\n错误信息: 未知错误"},
        {"/p/a.tga", "FFmpeg 解码失败（RAW 格式）\n\n错误信息: 未知错误"},
        {"/p.d/noext", "FFmpeg 解码失败（RAW 格式）\n\n错误信息: 未知错误"},
    };
    for (auto& c : cases) EXPECT_EQ(ffmpeg_failure_text(c.path, ""), c.text) << c.path;
    // The blank first line is skipped, the carriage return is cut off and "more" is dropped.
    EXPECT_EQ(ffmpeg_failure_text("/p/a.psd", "  \nInvalid data\r\nmore"),
              "FFmpeg 解码失败（PSD "
              "格式：文件可能损坏，或是不支持的类型——Lab/"
              "多通道色彩、存储时关闭了「最大兼容」而缺少合成图）"
              "\n\n错误信息: Invalid data");
}

}  // namespace
}  // namespace vistelo

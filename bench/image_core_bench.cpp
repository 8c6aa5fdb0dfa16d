// One image-core operation per run, so bench/image_core.sh can time it as a whole process
// exactly like the reference tools it is compared with.
//
//   vistelo-bench-core fixture OUT.ppm WIDTH HEIGHT        photo-like test picture (binary PPM)
//   vistelo-bench-core resize IN.ppm OUT.ppm LONG          Lanczos3 to fit LONG x LONG
//   vistelo-bench-core decode FILE                         full decode by the image reader
//   vistelo-bench-core decode-resize FILE OUT.ppm LONG     full decode, then Lanczos3
//   vistelo-bench-core display-resize FILE OUT.ppm LONG    DCT-scaled JPEG decode, then Lanczos3
//   vistelo-bench-core encode IN.ppm OUT.jpg|OUT.png Q     the encoder, format by extension
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/src/decoded_image.h"
#include "core/src/encode_image.h"
#include "core/src/image_loader.h"
#include "core/src/image_ops/resize.h"

namespace {

using namespace vistelo;

int usage() {
    std::fprintf(stderr,
                 "usage: vistelo-bench-core fixture OUT.ppm W H\n"
                 "       vistelo-bench-core resize IN.ppm OUT.ppm LONG\n"
                 "       vistelo-bench-core decode FILE\n"
                 "       vistelo-bench-core decode-resize FILE OUT.ppm LONG\n"
                 "       vistelo-bench-core display-resize FILE OUT.ppm LONG\n"
                 "       vistelo-bench-core encode IN.ppm OUT.jpg|OUT.png QUALITY\n");
    return 2;
}

Result<DecodedImage> read_ppm(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return fail(std::string("cannot open ") + path);
    unsigned w = 0, h = 0, maxval = 0;
    const int got = std::fscanf(f, "P6 %u %u %u", &w, &h, &maxval);
    std::fgetc(f);  // the single white-space byte after the header
    if (got != 3 || maxval != 255) {
        std::fclose(f);
        return fail("not an 8-bit binary PPM");
    }
    auto img = ImageBuffer::create(ColorType::Rgb8, w, h);
    if (!img) {
        std::fclose(f);
        return std::move(img).take_error();
    }
    const std::size_t n = std::fread((*img)->data(), 1, (*img)->size_bytes(), f);
    std::fclose(f);
    if (n != (*img)->size_bytes()) return fail("short PPM");
    return DecodedImage(std::move(*img));
}

bool write_ppm(const char* path, const ImageBuffer& img) {
    if (img.type() != ColorType::Rgb8) return false;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%u %u\n255\n", img.width(), img.height());
    const bool ok = std::fwrite(img.data(), 1, img.size_bytes(), f) == img.size_bytes();
    return std::fclose(f) == 0 && ok;
}

// Smooth colour gradients and a few broad waves, with fine grain on top: compresses and
// filters like a photograph, unlike flat colour.
int make_fixture(const char* out, std::uint32_t w, std::uint32_t h) {
    auto img = ImageBuffer::create(ColorType::Rgb8, w, h);
    if (!img) return std::fprintf(stderr, "%s\n", img.error().c_str()), 1;
    std::vector<float> col(static_cast<std::size_t>(w) * 3), row(static_cast<std::size_t>(h) * 3);
    for (std::uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
            col[x * 3 + c] = 70.0f * x / w + 25.0f * std::sin(x * (0.004f + 0.002f * c) + c);
    for (std::uint32_t y = 0; y < h; ++y)
        for (int c = 0; c < 3; ++c)
            row[y * 3 + c] = 60.0f * y / h + 30.0f * std::cos(y * (0.003f + 0.001f * c) * (c + 1));
    std::uint64_t s = 0x9e3779b97f4a7c15ull;
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* p = (*img)->row(y);
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                s ^= s << 13, s ^= s >> 7, s ^= s << 17;
                const float grain = static_cast<float>(static_cast<int>(s & 15) - 8);
                const float v = 60.0f + col[x * 3 + c] + row[y * 3 + c] + grain;
                *p++ = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    }
    return write_ppm(out, **img) ? 0 : 1;
}

int report(const std::string& error) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
}

int lanczos_to_ppm(const DecodedImage& src, const char* out, std::uint32_t long_side) {
    const ImageSize size = fit_inside(src->width(), src->height(), long_side, long_side);
    auto dst = resize(src, size.width, size.height, ResizeFilter::Lanczos3);
    if (!dst) return report(dst.error());
    return write_ppm(out, **dst) ? 0 : report("cannot write the result");
}

int run_resize(const char* in, const char* out, std::uint32_t long_side) {
    auto src = read_ppm(in);
    if (!src) return report(src.error());
    return lanczos_to_ppm(*src, out, long_side);
}

int run_decode(const char* path) {
    auto img = decode_image_file(path);
    if (!img) return report(img.error());
    // One byte of every row, printed, so the result is seen to be used.
    unsigned sum = 0;
    for (std::uint32_t y = 0; y < (*img)->height(); ++y) sum += (*img)->row(y)[0];
    std::printf("%ux%u %u\n", (*img)->width(), (*img)->height(), sum);
    return 0;
}

int run_decode_resize(const char* path, const char* out, std::uint32_t long_side,
                      bool scaled_decode) {
    Result<DecodedImage> img = fail("");
    if (scaled_decode) {
        auto opened = open_image_with_format(path);
        if (!opened) return report(opened.error());
        img = decode_opened(std::move(*opened), long_side);
    } else {
        img = decode_image_file(path);
    }
    if (!img) return report(img.error());
    return lanczos_to_ppm(*img, out, long_side);
}

int run_encode(const char* in, const char* out, unsigned quality) {
    auto src = read_ppm(in);
    if (!src) return report(src.error());
    auto done = encode_image(*src, out, static_cast<std::uint8_t>(quality));
    return done ? 0 : report(done.error());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string cmd = argv[1];
    if (cmd == "fixture" && argc == 5)
        return make_fixture(argv[2], static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                            static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)));
    const auto num = [&](int i) {
        return static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10));
    };
    if (cmd == "resize" && argc == 5) return run_resize(argv[2], argv[3], num(4));
    if (cmd == "decode" && argc == 3) return run_decode(argv[2]);
    if (cmd == "decode-resize" && argc == 5)
        return run_decode_resize(argv[2], argv[3], num(4), false);
    if (cmd == "display-resize" && argc == 5)
        return run_decode_resize(argv[2], argv[3], num(4), true);
    if (cmd == "encode" && argc == 5) return run_encode(argv[2], argv[3], num(4));
    return usage();
}

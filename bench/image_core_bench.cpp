// One image-core operation per run, so bench/image_core.sh can time it as a whole process
// exactly like the reference tools it is compared with.
//
//   vistelo-bench-core fixture OUT.ppm WIDTH HEIGHT     photo-like test picture (binary PPM)
//   vistelo-bench-core resize IN.ppm OUT.ppm LONG_SIDE  Lanczos3 to fit LONG_SIDE x LONG_SIDE
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/src/decoded_image.h"
#include "core/src/image_ops/resize.h"

namespace {

using namespace vistelo;

int usage() {
    std::fprintf(stderr,
                 "usage: vistelo-bench-core fixture OUT.ppm W H\n"
                 "       vistelo-bench-core resize IN.ppm OUT.ppm LONG\n");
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

int run_resize(const char* in, const char* out, std::uint32_t long_side) {
    auto src = read_ppm(in);
    if (!src) return std::fprintf(stderr, "%s\n", src.error().c_str()), 1;
    const ImageSize size = fit_inside((*src)->width(), (*src)->height(), long_side, long_side);
    auto dst = resize(*src, size.width, size.height, ResizeFilter::Lanczos3);
    if (!dst) return std::fprintf(stderr, "%s\n", dst.error().c_str()), 1;
    return write_ppm(out, **dst) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string cmd = argv[1];
    if (cmd == "fixture" && argc == 5)
        return make_fixture(argv[2], std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10));
    if (cmd == "resize" && argc == 5) return run_resize(argv[2], argv[3], std::strtoul(argv[4], nullptr, 10));
    return usage();
}

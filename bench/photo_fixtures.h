// Photo-like JPEG fixtures for the benchmarks, encoded with TurboJPEG directly.
#pragma once

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace vistelo::bench {

namespace fs = std::filesystem;

// A photo-like picture: smooth colour fields, mid-frequency texture, edges and grain, different
// for every seed, so the encoder and decoder do the work of a real photo.
inline std::vector<unsigned char> photo_pixels(int w, int h, unsigned seed) {
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 3);
    // The colour fields are a sum of one part per column and one per row, so the sines are
    // computed w + h times per channel instead of once per pixel.
    std::vector<float> col[3], row[3];
    for (int c = 0; c < 3; ++c) {
        col[c].resize(w);
        row[c].resize(h);
        // The phase runs from 0 to 999 / 159, about 6.28, so seeds shift the waves over nearly a
        // full turn.
        float p = static_cast<float>((seed * 7919u + c * 104729u) % 1000) / 159.0f;
        for (int x = 0; x < w; ++x)
            col[c][x] =
                60.0f * std::sin(x * 0.0011f * (c + 1) + p) + 25.0f * std::sin(x * 0.013f + p * 2);
        for (int y = 0; y < h; ++y)
            row[c][y] =
                50.0f * std::cos(y * 0.0017f * (c + 2) + p) + 20.0f * std::sin(y * 0.021f + p * 3);
    }
    constexpr int kTile = 256, kGrid = 12;
    std::vector<float> tex(kTile * kTile);
    // The added 1 keeps seed 0 from giving an all-zero state, which xorshift could never leave.
    std::uint32_t s = seed * 2654435761u + 1;
    auto rnd = [&] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    // The 2 extra points cover the partial last cell and its right or lower neighbour: x = 255
    // falls in cell 21 and reads point 22, the last of 23.
    std::vector<float> grid((kTile / kGrid + 2) * (kTile / kGrid + 2));
    for (auto& g : grid) g = static_cast<float>(rnd() % 61) - 30.0f;
    int gw = kTile / kGrid + 2;
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x) {
            int gx = x / kGrid, gy = y / kGrid;
            float fx = (x % kGrid) / float(kGrid), fy = (y % kGrid) / float(kGrid);
            float a = grid[gy * gw + gx], b = grid[gy * gw + gx + 1], c = grid[(gy + 1) * gw + gx],
                  d = grid[(gy + 1) * gw + gx + 1];
            // Bilinear blend of the four surrounding grid points, so the texture stays within
            // their range of -30 to 30.
            tex[y * kTile + x] = (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
        }
    // Needs w and h of at least 2, as the remainder is taken by their halves. Starting in the
    // first half, a rectangle one third as wide and high always fits.
    int bx = static_cast<int>(rnd() % static_cast<unsigned>(w / 2)),
        by = static_cast<int>(rnd() % static_cast<unsigned>(h / 2));
    for (int y = 0; y < h; ++y) {
        unsigned char* p = px.data() + static_cast<std::size_t>(y) * w * 3;
        for (int x = 0; x < w; ++x, p += 3) {
            float t = tex[(y % kTile) * kTile + ((x + static_cast<int>(seed) * 37) % kTile)];
            bool object = x > bx && x < bx + w / 3 && y > by && y < by + h / 3;
            std::uint32_t g = rnd();
            for (int c = 0; c < 3; ++c) {
                // One random number serves all three channels, a byte each, giving grain from -11
                // to 11. The rectangle adds 40, 10 and -20 to red, green and blue.
                float v = 128.0f + col[c][x] + row[c][y] + t + (object ? 40.0f - 30.0f * c : 0.0f) +
                          static_cast<float>(static_cast<int>(((g >> (c * 8)) & 255) % 23) - 11);
                // The parts can add up to 364 or fall below zero, and converting such a float to a
                // byte would be undefined without the clamp.
                p[c] = static_cast<unsigned char>(std::clamp(v, 0.0f, 255.0f));
            }
        }
    }
    return px;
}

inline bool make_photo(const fs::path& file, int w, int h, unsigned seed) {
    auto px = photo_pixels(w, h, seed);
    tjhandle tj = tjInitCompress();
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    bool ok = tjCompress2(tj, px.data(), w, 0, h, TJPF_RGB, &buf, &len, TJSAMP_420, 92, 0) == 0;
    // A failed compression leaves any existing file untouched, and a failed open turns ok false.
    // Both still reach the two releases below.
    if (ok) {
        FILE* f = std::fopen(file.c_str(), "wb");
        ok = f && std::fwrite(buf, 1, len, f) == len;
        if (f) std::fclose(f);
    }
    tjFree(buf);
    tjDestroy(tj);
    return ok;
}

}  // namespace vistelo::bench

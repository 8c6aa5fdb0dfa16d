/*
 * Turns pictures into 64-bit brightness patterns and gathers those that differ in few bits. A path
 * is first judged by its extension alone, then decoded at reduced size where possible, then
 * hashed, and the hashes of many pictures are grouped together. The functions share no state, so
 * pictures can be hashed in any order, but the indices in the groups refer to the order of the
 * hashes passed in.
 */
#include "core/src/dedupe.h"

#include <algorithm>
#include <bit>
#include <numeric>

#include "core/src/image_loader.h"
#include "core/src/image_ops/convert.h"
#include "core/src/image_ops/resize.h"

namespace vistelo {

namespace {

bool is_candidate_format(FormatId id) {
    switch (id) {
        case FormatId::Jpeg:
        case FormatId::Png:
        case FormatId::Bmp:
        case FormatId::Gif:
        case FormatId::Webp:
        case FormatId::Tiff:
        case FormatId::Heif:
        case FormatId::Avif:
        case FormatId::Jxl: return true;
        default: return false;
    }
}

// Narrower than the candidate list: HEIF, AVIF and JPEG XL files pass is_duplicate_candidate but
// are refused by decode_for_dhash.
bool is_hashed_codec(ImageFormat f) {
    switch (f) {
        case ImageFormat::Jpeg:
        case ImageFormat::Png:
        case ImageFormat::Gif:
        case ImageFormat::Webp:
        case ImageFormat::Tiff:
        case ImageFormat::Bmp: return true;
        default: return false;
    }
}

}  // namespace

bool is_duplicate_candidate(std::string_view path) {
    const FormatEntry* f = format_of_path(path);
    return f && is_candidate_format(f->id);
}

Result<DecodedImage> decode_for_dhash(const std::string& path) {
    const FormatEntry* entry = format_of_path(path);
    // The extension is checked first, so a file with an unsuitable name is never opened. The
    // format found on opening is checked again before any decoding.
    if (!entry || !entry->codec || !is_hashed_codec(*entry->codec))
        return fail("not hashed by the raster codecs");
    auto opened = TRY(open_image_with_format(path));
    if (!is_hashed_codec(opened.format())) return fail("not hashed by the raster codecs");
    return decode_opened(std::move(opened), kDhashFit);
}

Result<std::uint64_t> dhash(const DecodedImage& image) {
    if (!image || image->width() == 0 || image->height() == 0) return fail("empty picture");
    DecodedImage fitted = image;
    // Only shrinks: a picture already within the box is hashed at its own size.
    if (std::max(image->width(), image->height()) > kDhashFit) {
        const ImageSize size = fit_inside(image->width(), image->height(), kDhashFit, kDhashFit);
        fitted = TRY(resize(image, size.width, size.height, ResizeFilter::Triangle));
    }
    const DecodedImage rgb = TRY(to_rgb8(fitted));
    const std::uint32_t w = rgb->width(), h = rgb->height();
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(w) * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = rgb->row(y);
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
            // The weights add up to 10000, so white stays exactly 255 and the largest sum,
            // 2,550,000, fits 32 bits. The division rounds down.
            grey[static_cast<std::size_t>(y) * w + x] =
                static_cast<std::uint8_t>((2126 * r + 7152 * g + 722 * b) / 10000);
        }
    }
    // Bands never come out empty: narrow pictures repeat or overlap them.
    auto band = [](std::uint32_t size, std::uint32_t i, std::uint32_t parts) {
        // For 4 columns in 9 parts, bands 0, 1 and 2 all become column 0 and band 3 is column 1.
        // Repeated bands have equal means and so leave their bits clear. At least one pixel per
        // band also keeps the area below from being zero.
        const std::uint32_t from = static_cast<std::uint32_t>(std::uint64_t(size) * i / parts);
        const std::uint32_t next =
            static_cast<std::uint32_t>(std::uint64_t(size) * (i + 1) / parts);
        return std::pair{from, std::min(size, std::max(next, from + 1))};
    };
    // Nine columns give the eight neighbour comparisons of each row.
    double mean[8][9];
    for (std::uint32_t r = 0; r < 8; ++r) {
        const auto [y0, y1] = band(h, r, 8);
        for (std::uint32_t c = 0; c < 9; ++c) {
            const auto [x0, x1] = band(w, c, 9);
            std::uint64_t sum = 0;
            for (std::uint32_t y = y0; y < y1; ++y)
                for (std::uint32_t x = x0; x < x1; ++x)
                    sum += grey[static_cast<std::size_t>(y) * w + x];
            mean[r][c] = static_cast<double>(sum) / static_cast<double>((y1 - y0) * (x1 - x0));
        }
    }
    std::uint64_t hash = 0;
    for (unsigned r = 0; r < 8; ++r)
        for (unsigned c = 0; c < 8; ++c)
            if (mean[r][c] > mean[r][c + 1]) hash |= std::uint64_t{1} << (8 * r + c);
    return hash;
}

std::vector<std::vector<std::size_t>> group_hashes(std::span<const std::uint64_t> hashes,
                                                   std::uint32_t threshold) {
    const std::size_t n = hashes.size();
    std::vector<std::size_t> parent(n);
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    auto root = [&](std::size_t x) {
        while (parent[x] != x) {
            // Halves the path while walking up, which keeps later lookups short.
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t hi = hashes[i];
        // Compares each pair once, so the work grows with the square of the count: 1,000 hashes
        // take 499,500 comparisons.
        for (std::size_t j = i + 1; j < n; ++j) {
            if (static_cast<std::uint32_t>(std::popcount(hi ^ hashes[j])) > threshold) continue;
            const std::size_t a = root(i), b = root(j);
            // With threshold 1, hashes 000, 001 and 011 end in one group although the outer two
            // differ by 2 bits. The surviving root need not be the smallest index, so the order of
            // the groups cannot be taken from it.
            if (a != b) parent[b] = a;
        }
    }
    // Collections in the order of their first member, members in input order.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // Maps a root to its place in collected, filled when the first member of that set is met.
    std::vector<std::size_t> slot(n, kNone);
    std::vector<std::vector<std::size_t>> collected;
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t& s = slot[root(i)];
        if (s == kNone) {
            s = collected.size();
            collected.emplace_back();
        }
        collected[s].push_back(i);
    }
    std::vector<std::vector<std::size_t>> groups;
    for (auto& g : collected)
        if (g.size() >= 2) groups.push_back(std::move(g));
    // Stability matters here: groups of equal size must keep the order of their first members.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return groups;
}

}  // namespace vistelo

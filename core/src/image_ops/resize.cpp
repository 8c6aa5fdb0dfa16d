#include "core/src/image_ops/resize.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#include "core/src/image_ops/parallel.h"
#include "core/src/image_ops/vector_code.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define VISTELO_RESIZE_AVX2 1
#endif

namespace vistelo {

namespace {
std::atomic<bool> vector_code{true};
}  // namespace

bool vector_code_enabled() { return vector_code.load(std::memory_order_relaxed); }
void set_vector_code_enabled(bool on) { vector_code.store(on, std::memory_order_relaxed); }

ImageSize fit_inside(std::uint32_t w, std::uint32_t h, std::uint32_t box_w, std::uint32_t box_h) {
    if (w == 0 || h == 0) return {};
    // Exact rational arithmetic: the limiting side takes the box's side, the other is rounded.
    auto scaled = [](std::uint64_t side, std::uint64_t num, std::uint64_t den) {
        const std::uint64_t v = (2 * side * num + den) / (2 * den);
        return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(v, 1, UINT32_MAX));
    };
    if (static_cast<std::uint64_t>(box_w) * h <= static_cast<std::uint64_t>(box_h) * w)
        return {std::max<std::uint32_t>(box_w, 1), scaled(h, box_w, w)};
    return {scaled(w, box_h, h), std::max<std::uint32_t>(box_h, 1)};
}

namespace {

// Weights are 14-bit fixed point in the 8-bit path; the value between the two passes keeps
// 6 bits of fraction in an int16, which leaves room for the filters' overshoot.
constexpr int kWeightBits = 14;
constexpr int kInterBits = 6;
constexpr int kVerticalShift = kWeightBits - kInterBits;
constexpr int kHorizontalShift = kWeightBits + kInterBits;

enum class Kernel { Triangle, CatmullRom, Lanczos3, Area };

// For each output position: the first source index, the number of taps and their weights,
// `stride` weights reserved per position.
struct Taps {
    std::uint32_t stride = 0;
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> count;
    std::vector<float> weight;
    std::vector<std::int16_t> fixed;
    std::uint64_t total = 0;  // sum of the counts, for the work estimate
};

// Every position reserves a multiple of four taps (the unused ones weigh 0), so the vector
// code can take taps four at a time.
std::uint32_t padded_stride(std::uint32_t taps) { return (taps + 3) & ~3u; }

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double a = x * std::numbers::pi;
    return std::sin(a) / a;
}

double kernel_support(Kernel k) {
    switch (k) {
        case Kernel::Triangle: return 1.0;
        case Kernel::CatmullRom: return 2.0;
        default: return 3.0;
    }
}

double kernel_value(Kernel k, double x) {
    x = std::fabs(x);
    switch (k) {
        case Kernel::Triangle: return x < 1.0 ? 1.0 - x : 0.0;
        case Kernel::CatmullRom:
            if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
            if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
            return 0.0;
        default: return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
    }
}

// Normalises the weights of one position, trims zero taps at both ends and stores both forms.
void store_position(Taps& t, std::uint32_t pos, std::uint32_t lo, double* w, std::uint32_t n) {
    std::uint32_t first = 0;
    while (first + 1 < n && std::fabs(w[first]) < 1e-9) ++first;
    while (n > first + 1 && std::fabs(w[n - 1]) < 1e-9) --n;
    double sum = 0;
    for (std::uint32_t k = first; k < n; ++k) sum += w[k];
    if (sum == 0.0) {  // cannot happen for these kernels; fall back to the nearest pixel
        first = n / 2, n = first + 1, w[first] = sum = 1.0;
    }
    const std::uint32_t count = n - first;
    t.start[pos] = lo + first;
    t.count[pos] = count;
    t.total += count;
    float* wf = &t.weight[static_cast<std::size_t>(pos) * t.stride];
    std::int16_t* wi = &t.fixed[static_cast<std::size_t>(pos) * t.stride];
    int fixed_sum = 0;
    std::uint32_t largest = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        const double v = w[first + k] / sum;
        wf[k] = static_cast<float>(v);
        wi[k] = static_cast<std::int16_t>(std::lround(v * (1 << kWeightBits)));
        fixed_sum += wi[k];
        if (wi[k] > wi[largest]) largest = k;
    }
    // The fixed weights must sum to exactly one, or flat areas would drift.
    wi[largest] = static_cast<std::int16_t>(wi[largest] + ((1 << kWeightBits) - fixed_sum));
}

Taps identity_taps(std::uint32_t n) {
    Taps t;
    t.stride = padded_stride(1);
    t.start.resize(n);
    t.count.assign(n, 1);
    t.weight.assign(static_cast<std::size_t>(n) * t.stride, 0.0f);
    t.fixed.assign(static_cast<std::size_t>(n) * t.stride, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
        t.start[i] = i;
        t.weight[static_cast<std::size_t>(i) * t.stride] = 1.0f;
        t.fixed[static_cast<std::size_t>(i) * t.stride] =
            static_cast<std::int16_t>(1 << kWeightBits);
    }
    t.total = n;
    return t;
}

Taps make_taps(std::uint32_t src, std::uint32_t dst, Kernel kernel) {
    if (src == dst) return identity_taps(dst);
    const double ratio = static_cast<double>(src) / dst;
    Taps t;
    if (kernel == Kernel::Area) {
        t.stride = padded_stride(static_cast<std::uint32_t>(std::ceil(ratio)) + 2);
    } else {
        const double support = kernel_support(kernel) * std::max(ratio, 1.0);
        t.stride = padded_stride(static_cast<std::uint32_t>(std::ceil(2 * support)) + 2);
    }
    t.start.resize(dst);
    t.count.resize(dst);
    t.weight.resize(static_cast<std::size_t>(dst) * t.stride);
    t.fixed.resize(static_cast<std::size_t>(dst) * t.stride);
    std::vector<double> w(t.stride);
    for (std::uint32_t x = 0; x < dst; ++x) {
        std::int64_t lo, hi;
        if (kernel == Kernel::Area) {
            // The output pixel covers [a, b) of the source; each source pixel weighs its overlap.
            const double a = static_cast<double>(x) * src / dst;
            const double b = static_cast<double>(x + 1) * src / dst;
            lo = static_cast<std::int64_t>(std::floor(a));
            hi = std::min<std::int64_t>(src, static_cast<std::int64_t>(std::ceil(b)));
            for (std::int64_t i = lo; i < hi; ++i)
                w[i - lo] =
                    std::min(b, static_cast<double>(i + 1)) - std::max(a, static_cast<double>(i));
        } else {
            const double scale = std::max(ratio, 1.0);
            const double support = kernel_support(kernel) * scale;
            const double center = (x + 0.5) * ratio;
            lo = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(center - support)));
            hi =
                std::min<std::int64_t>(src, static_cast<std::int64_t>(std::ceil(center + support)));
            for (std::int64_t i = lo; i < hi; ++i)
                w[i - lo] = kernel_value(kernel, (i + 0.5 - center) / scale);
        }
        store_position(t, x, static_cast<std::uint32_t>(lo), w.data(),
                       static_cast<std::uint32_t>(hi - lo));
    }
    return t;
}

// ---- 8-bit path (grey and RGB): fixed-point weights, int32 sums ----

// One output row's vertical pass: `taps` source rows starting at `first`, `n` samples each,
// into `out` with kInterBits of fraction.
void vertical_u8_scalar(const std::uint8_t* first, std::size_t row_bytes, const std::int16_t* w,
                        std::uint32_t taps, std::size_t j0, std::size_t n, std::int16_t* out) {
    for (std::size_t j = j0; j < n; ++j) {
        std::int32_t acc = 1 << (kVerticalShift - 1);
        const std::uint8_t* r = first + j;
        for (std::uint32_t k = 0; k < taps; ++k, r += row_bytes) acc += w[k] * *r;
        out[j] = static_cast<std::int16_t>(acc >> kVerticalShift);
    }
}

inline std::uint8_t clamp_u8(std::int32_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

template <int C>
void horizontal_u8_scalar(const std::int16_t* in, const Taps& t, std::uint8_t* out,
                          std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::int16_t* p = in + static_cast<std::size_t>(t.start[x]) * C;
        const std::int16_t* w = &t.fixed[static_cast<std::size_t>(x) * t.stride];
        const std::uint32_t n = t.count[x];
        std::int32_t a[C];
        for (int c = 0; c < C; ++c) a[c] = 1 << (kHorizontalShift - 1);
        for (std::uint32_t k = 0; k < n; ++k)
            for (int c = 0; c < C; ++c) a[c] += w[k] * p[k * C + c];
        for (int c = 0; c < C; ++c) out[x * C + c] = clamp_u8(a[c] >> kHorizontalShift);
    }
}

// RGBA with 8-bit samples, premultiplied in integers: each colour becomes (c * a) >> 2 and
// alpha (255 * a) >> 2, both at most 16256, so they fit the same 16-bit multiply-adds as RGB
// with room for overshoot. The vertical pass keeps that scale; the horizontal pass divides the
// colours by the filtered alpha.
constexpr int kRgbaShift = kWeightBits;

inline std::int32_t premultiplied(const std::uint8_t* px, int c) {
    return ((c == 3 ? 255 : px[c]) * px[3]) >> 2;
}

void vertical_rgba8_scalar(const std::uint8_t* first, std::size_t row_bytes, const std::int16_t* w,
                           std::uint32_t taps, std::size_t j0, std::size_t n, std::int16_t* out) {
    for (std::size_t j = j0; j < n; ++j) {
        std::int32_t acc = 1 << (kRgbaShift - 1);
        const std::uint8_t* r = first + (j & ~std::size_t{3});
        const int c = static_cast<int>(j & 3);
        for (std::uint32_t k = 0; k < taps; ++k, r += row_bytes) acc += w[k] * premultiplied(r, c);
        out[j] = static_cast<std::int16_t>(acc >> kRgbaShift);
    }
}

// Sums in units of 2^14 times the premultiplied scale, back to straight RGBA.
inline void unpremultiply_rgba8(const std::int32_t* sum, std::uint8_t* out) {
    constexpr float kAlphaScale = 4.0f / (255.0f * (1 << kWeightBits));
    const float a = static_cast<float>(sum[3]) * kAlphaScale;
    if (sum[3] <= 0 || a < 0.5f) {
        std::memset(out, 0, 4);
        return;
    }
    const float f = 255.0f / static_cast<float>(sum[3]);
    for (int c = 0; c < 3; ++c) {
        const float v = static_cast<float>(sum[c]) * f;
        out[c] = static_cast<std::uint8_t>(v <= 0.0f ? 0.0f : v >= 255.0f ? 255.0f : v + 0.5f);
    }
    out[3] = static_cast<std::uint8_t>(a >= 255.0f ? 255.0f : a + 0.5f);
}

void horizontal_rgba8_scalar(const std::int16_t* in, const Taps& t, std::uint8_t* out,
                             std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::int16_t* p = in + static_cast<std::size_t>(t.start[x]) * 4;
        const std::int16_t* w = &t.fixed[static_cast<std::size_t>(x) * t.stride];
        std::int32_t a[4] = {};
        for (std::uint32_t k = 0; k < t.count[x]; ++k)
            for (int c = 0; c < 4; ++c) a[c] += w[k] * p[k * 4 + c];
        unpremultiply_rgba8(a, out + static_cast<std::size_t>(x) * 4);
    }
}

#if VISTELO_RESIZE_AVX2

bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes && vector_code_enabled();
}

inline std::int32_t weight_pair(std::int16_t lo, std::int16_t hi) {
    return static_cast<std::int32_t>(
        static_cast<std::uint16_t>(lo) |
        (static_cast<std::uint32_t>(static_cast<std::uint16_t>(hi)) << 16));
}

// 32 samples at a time, two source rows per multiply-add: the samples of both rows are
// interleaved as 16-bit pairs and multiplied with the pair of weights in one instruction.
__attribute__((target("avx2"))) void vertical_u8_avx2(const std::uint8_t* first,
                                                      std::size_t row_bytes, const std::int16_t* w,
                                                      std::uint32_t taps, std::size_t n,
                                                      std::int16_t* out) {
    const __m256i round = _mm256_set1_epi32(1 << (kVerticalShift - 1));
    std::size_t j = 0;
    for (; j + 32 <= n; j += 32) {
        __m256i a0 = round, a1 = round, a2 = round, a3 = round;
        const std::uint8_t* r0 = first + j;
        std::uint32_t k = 0;
        for (; k + 1 < taps; k += 2, r0 += 2 * row_bytes) {
            const std::uint8_t* r1 = r0 + row_bytes;
            const __m256i wp = _mm256_set1_epi32(weight_pair(w[k], w[k + 1]));
            const __m256i x0 =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0)));
            const __m256i y0 =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r1)));
            const __m256i x1 =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 16)));
            const __m256i y1 =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 16)));
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi16(x0, y0), wp));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi16(x0, y0), wp));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi16(x1, y1), wp));
            a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi16(x1, y1), wp));
        }
        if (k < taps) {
            const __m256i zero = _mm256_setzero_si256();
            const __m256i wp = _mm256_set1_epi32(weight_pair(w[k], 0));
            const __m256i x0 =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0)));
            const __m256i x1 =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 16)));
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi16(x0, zero), wp));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi16(x0, zero), wp));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi16(x1, zero), wp));
            a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi16(x1, zero), wp));
        }
        // The in-lane unpack and the in-lane pack undo each other's order.
        const __m256i o0 = _mm256_packs_epi32(_mm256_srai_epi32(a0, kVerticalShift),
                                              _mm256_srai_epi32(a1, kVerticalShift));
        const __m256i o1 = _mm256_packs_epi32(_mm256_srai_epi32(a2, kVerticalShift),
                                              _mm256_srai_epi32(a3, kVerticalShift));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), o0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j + 16), o1);
    }
    vertical_u8_scalar(first, row_bytes, w, taps, j, n, out);
}

// RGB, four taps at a time: each 128-bit lane holds two neighbouring pixels, shuffled to
// (r0 r1 g0 g1 b0 b1 0 0) and multiplied with their pair of weights. `pairs` holds, per output
// pixel and group of four taps, the eight 32-bit weight words of one multiply-add.
__attribute__((target("avx2"))) void horizontal_rgb8_avx2(const std::int16_t* in, const Taps& t,
                                                          const std::int32_t* pairs,
                                                          std::uint8_t* out, std::uint32_t width) {
    const __m256i shuffle =
        _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1,  //
                         0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1);
    const __m128i round = _mm_set1_epi32(1 << (kHorizontalShift - 1));
    const std::uint32_t groups = t.stride / 4;
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::int16_t* p = in + static_cast<std::size_t>(t.start[x]) * 3;
        const std::int32_t* wv = pairs + static_cast<std::size_t>(x) * groups * 8;
        const std::uint32_t n = t.count[x];
        __m256i acc = _mm256_setzero_si256();
        for (std::uint32_t k = 0; k < n; k += 4, p += 12, wv += 8) {
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 6));
            const __m256i v = _mm256_shuffle_epi8(
                _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), shuffle);
            acc = _mm256_add_epi32(
                acc,
                _mm256_madd_epi16(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wv))));
        }
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        s = _mm_srai_epi32(_mm_add_epi32(s, round), kHorizontalShift);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(s, s), s);
        const std::uint32_t rgb0 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
        std::memcpy(out + static_cast<std::size_t>(x) * 3, &rgb0, 3);
    }
}

// Per output pixel and group of four taps, the eight weight words of one multiply-add: the
// pair (w0, w1) for the first lane's channels, (w2, w3) for the second's; RGB leaves the fourth
// word of each lane 0.
std::vector<std::int32_t> weight_pairs(const Taps& t, std::uint32_t width, int channels) {
    const std::uint32_t groups = t.stride / 4;
    std::vector<std::int32_t> pairs(static_cast<std::size_t>(width) * groups * 8);
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::int16_t* w = &t.fixed[static_cast<std::size_t>(x) * t.stride];
        std::int32_t* o = &pairs[static_cast<std::size_t>(x) * groups * 8];
        for (std::uint32_t g = 0; g < groups; ++g, w += 4, o += 8) {
            const std::int32_t p0 = weight_pair(w[0], w[1]), p1 = weight_pair(w[2], w[3]);
            const std::int32_t q0 = channels == 4 ? p0 : 0, q1 = channels == 4 ? p1 : 0;
            const std::int32_t words[8] = {p0, p0, p0, q0, p1, p1, p1, q1};
            std::memcpy(o, words, sizeof words);
        }
    }
    return pairs;
}

// Four pixels of one row premultiplied into sixteen 16-bit words.
__attribute__((target("avx2"))) inline __m256i premultiply_avx2(const std::uint8_t* p) {
    const __m128i alpha_of =
        _mm_setr_epi8(3, 3, 3, -1, 7, 7, 7, -1, 11, 11, 11, -1, 15, 15, 15, -1);
    const __m128i opaque = _mm_setr_epi8(0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1);
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i a = _mm_or_si128(_mm_shuffle_epi8(px, alpha_of), opaque);
    return _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(px), _mm256_cvtepu8_epi16(a)),
                             2);
}

__attribute__((target("avx2"))) void vertical_rgba8_avx2(const std::uint8_t* first,
                                                         std::size_t row_bytes,
                                                         const std::int16_t* w, std::uint32_t taps,
                                                         std::size_t n, std::int16_t* out) {
    const __m256i round = _mm256_set1_epi32(1 << (kRgbaShift - 1));
    std::size_t j = 0;
    for (; j + 32 <= n; j += 32) {
        __m256i a0 = round, a1 = round, a2 = round, a3 = round;
        const std::uint8_t* r0 = first + j;
        for (std::uint32_t k = 0; k < taps; k += 2, r0 += 2 * row_bytes) {
            // An odd last tap pairs with itself at weight 0.
            const bool pair = k + 1 < taps;
            const std::uint8_t* r1 = pair ? r0 + row_bytes : r0;
            const __m256i wp = _mm256_set1_epi32(weight_pair(w[k], pair ? w[k + 1] : 0));
            const __m256i x0 = premultiply_avx2(r0), y0 = premultiply_avx2(r1);
            const __m256i x1 = premultiply_avx2(r0 + 16), y1 = premultiply_avx2(r1 + 16);
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi16(x0, y0), wp));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi16(x0, y0), wp));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi16(x1, y1), wp));
            a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi16(x1, y1), wp));
        }
        const __m256i o0 = _mm256_packs_epi32(_mm256_srai_epi32(a0, kRgbaShift),
                                              _mm256_srai_epi32(a1, kRgbaShift));
        const __m256i o1 = _mm256_packs_epi32(_mm256_srai_epi32(a2, kRgbaShift),
                                              _mm256_srai_epi32(a3, kRgbaShift));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), o0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j + 16), o1);
    }
    vertical_rgba8_scalar(first, row_bytes, w, taps, j, n, out);
}

// As for RGB, with the lanes shuffled to (r0 r1 g0 g1 b0 b1 a0 a1).
__attribute__((target("avx2"))) void horizontal_rgba8_avx2(const std::int16_t* in, const Taps& t,
                                                           const std::int32_t* pairs,
                                                           std::uint8_t* out, std::uint32_t width) {
    const __m256i shuffle =
        _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                         0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    const std::uint32_t groups = t.stride / 4;
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::int16_t* p = in + static_cast<std::size_t>(t.start[x]) * 4;
        const std::int32_t* wv = pairs + static_cast<std::size_t>(x) * groups * 8;
        const std::uint32_t n = t.count[x];
        __m256i acc = _mm256_setzero_si256();
        for (std::uint32_t k = 0; k < n; k += 4, p += 16, wv += 8) {
            const __m256i v = _mm256_shuffle_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), shuffle);
            acc = _mm256_add_epi32(
                acc,
                _mm256_madd_epi16(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wv))));
        }
        alignas(16) std::int32_t sum[4];
        _mm_store_si128(
            reinterpret_cast<__m128i*>(sum),
            _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)));
        unpremultiply_rgba8(sum, out + static_cast<std::size_t>(x) * 4);
    }
}

#endif

// ---- float path: 16-bit, float and every type with alpha ----

template <class S>
constexpr float sample_max() {
    if constexpr (std::is_same_v<S, std::uint8_t>)
        return 255.0f;
    else if constexpr (std::is_same_v<S, std::uint16_t>)
        return 65535.0f;
    else
        return 1.0f;
}

template <class S>
inline float load(const std::uint8_t* p) {
    S v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<float>(v);
}

template <class S>
inline void store(std::uint8_t* p, float v) {
    S s;
    if constexpr (std::is_same_v<S, float>) {
        s = v;
    } else {
        constexpr float hi = sample_max<S>();
        s = static_cast<S>(v <= 0.0f ? 0.0f : v >= hi ? hi : v + 0.5f);
    }
    std::memcpy(p, &s, sizeof s);
}

// Sums the taps' rows into `acc` (width * C floats); with alpha, colours are premultiplied.
template <class S, int C, bool Alpha>
void vertical_f(const std::uint8_t* first, std::size_t row_bytes, const float* w,
                std::uint32_t taps, std::uint32_t width, float* acc) {
    const std::size_t n = static_cast<std::size_t>(width) * C;
    std::fill(acc, acc + n, 0.0f);
    for (std::uint32_t k = 0; k < taps; ++k) {
        const std::uint8_t* r = first + k * row_bytes;
        const float wk = w[k];
        if constexpr (!Alpha) {
            for (std::size_t j = 0; j < n; ++j) acc[j] += wk * load<S>(r + j * sizeof(S));
        } else {
            constexpr float inv = 1.0f / sample_max<S>();
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t* px = r + static_cast<std::size_t>(x) * C * sizeof(S);
                float* a = acc + static_cast<std::size_t>(x) * C;
                const float alpha = load<S>(px + (C - 1) * sizeof(S));
                const float wa = wk * alpha * inv;
                for (int c = 0; c < C - 1; ++c) a[c] += wa * load<S>(px + c * sizeof(S));
                a[C - 1] += wk * alpha;
            }
        }
    }
}

template <class S, int C, bool Alpha>
void horizontal_f(const float* in, const Taps& t, std::uint8_t* out, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x) {
        const float* p = in + static_cast<std::size_t>(t.start[x]) * C;
        const float* w = &t.weight[static_cast<std::size_t>(x) * t.stride];
        const std::uint32_t n = t.count[x];
        float a[C] = {};
        for (std::uint32_t k = 0; k < n; ++k)
            for (int c = 0; c < C; ++c) a[c] += w[k] * p[k * C + c];
        std::uint8_t* o = out + static_cast<std::size_t>(x) * C * sizeof(S);
        if constexpr (Alpha) {
            constexpr float hi = sample_max<S>();
            // Colours are divided by the filtered alpha before it is clipped to the range, so
            // the filter's overshoot does not brighten them. A negligible alpha is transparent.
            const float alpha = a[C - 1];
            const float scale = alpha > hi * 1e-6f ? hi / alpha : 0.0f;
            for (int c = 0; c < C - 1; ++c) store<S>(o + c * sizeof(S), a[c] * scale);
            store<S>(o + (C - 1) * sizeof(S), scale == 0.0f ? 0.0f : std::min(alpha, hi));
        } else {
            for (int c = 0; c < C; ++c) store<S>(o + c * sizeof(S), a[c]);
        }
    }
}

#if VISTELO_RESIZE_AVX2

// Premultiplied RGBA in floats, eight pixels at a time with the sums kept in registers over
// all taps; alpha is spread over its pixel's lane by a permute.
template <class S>
__attribute__((target("avx2,fma"))) inline __m256 load_two_pixels(const std::uint8_t* p) {
    if constexpr (std::is_same_v<S, float>) {
        return _mm256_loadu_ps(reinterpret_cast<const float*>(p));
    } else {
        return _mm256_cvtepi32_ps(
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    }
}

template <class S>
__attribute__((target("avx2,fma"))) void vertical_rgba_f_avx2(const std::uint8_t* first,
                                                              std::size_t row_bytes, const float* w,
                                                              std::uint32_t taps,
                                                              std::uint32_t width, float* acc) {
    const __m256 inv = _mm256_set1_ps(1.0f / sample_max<S>());
    const __m256 one = _mm256_set1_ps(1.0f);
    constexpr std::size_t kPixel = 4 * sizeof(S);
    std::uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        __m256 a[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                       _mm256_setzero_ps()};
        const std::uint8_t* r = first + static_cast<std::size_t>(x) * kPixel;
        for (std::uint32_t k = 0; k < taps; ++k, r += row_bytes) {
            const __m256 wk = _mm256_set1_ps(w[k]);
            for (int q = 0; q < 4; ++q) {
                const __m256 v = load_two_pixels<S>(r + q * 2 * kPixel);
                const __m256 f =
                    _mm256_blend_ps(_mm256_mul_ps(_mm256_permute_ps(v, 0xFF), inv), one, 0x88);
                a[q] = _mm256_fmadd_ps(_mm256_mul_ps(v, f), wk, a[q]);
            }
        }
        for (int q = 0; q < 4; ++q)
            _mm256_storeu_ps(acc + static_cast<std::size_t>(x) * 4 + q * 8, a[q]);
    }
    if (x < width)
        vertical_f<S, 4, true>(first + static_cast<std::size_t>(x) * kPixel, row_bytes, w, taps,
                               width - x, acc + static_cast<std::size_t>(x) * 4);
}

#endif

template <class T>
std::unique_ptr<T[]> try_alloc(std::size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

Result<DecodedImage> separable_u8(const ImageBuffer& src, std::shared_ptr<ImageBuffer> dst,
                                  const Taps& tx, const Taps& ty) {
    const int c = static_cast<int>(channel_count(src.type()));
    const std::size_t n = src.row_bytes();
    const std::uint32_t h = dst->height(), w = dst->width();
    const std::uint64_t work = ty.total * n + tx.total * c * h;
    const unsigned bands = row_bands(h, work);
    // Each band's row is padded: the vector code reads a few samples past the last tap.
    const std::size_t row_len = n + 32;
    auto inter = try_alloc<std::int16_t>(row_len * bands);
    if (!inter) return fail("内存不足");
    std::fill(inter.get(), inter.get() + row_len * bands, 0);
#if VISTELO_RESIZE_AVX2
    const bool avx2 = have_avx2();
    const std::vector<std::int32_t> pairs =
        (avx2 && c == 3) ? weight_pairs(tx, w, 3) : std::vector<std::int32_t>{};
#endif
    parallel_rows(h, bands, [&](unsigned band, std::uint32_t y0, std::uint32_t y1) {
        std::int16_t* row = inter.get() + row_len * band;
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::int16_t* wy = &ty.fixed[static_cast<std::size_t>(y) * ty.stride];
            std::uint8_t* out = dst->row(y);
#if VISTELO_RESIZE_AVX2
            if (avx2) {
                vertical_u8_avx2(src.row(ty.start[y]), n, wy, ty.count[y], n, row);
                if (c == 3)
                    horizontal_rgb8_avx2(row, tx, pairs.data(), out, w);
                else
                    horizontal_u8_scalar<1>(row, tx, out, w);
                continue;
            }
#endif
            vertical_u8_scalar(src.row(ty.start[y]), n, wy, ty.count[y], 0, n, row);
            if (c == 1)
                horizontal_u8_scalar<1>(row, tx, out, w);
            else
                horizontal_u8_scalar<3>(row, tx, out, w);
        }
    });
    return DecodedImage(std::move(dst));
}

Result<DecodedImage> separable_rgba8(const ImageBuffer& src, std::shared_ptr<ImageBuffer> dst,
                                     const Taps& tx, const Taps& ty) {
    const std::size_t n = src.row_bytes();
    const std::uint32_t h = dst->height(), w = dst->width();
    const std::uint64_t work = ty.total * n * 2 + tx.total * 4 * h;
    const unsigned bands = row_bands(h, work);
    const std::size_t row_len = n + 32;
    auto inter = try_alloc<std::int16_t>(row_len * bands);
    if (!inter) return fail("内存不足");
    std::fill(inter.get(), inter.get() + row_len * bands, 0);
#if VISTELO_RESIZE_AVX2
    const bool avx2 = have_avx2();
    const std::vector<std::int32_t> pairs =
        avx2 ? weight_pairs(tx, w, 4) : std::vector<std::int32_t>{};
#endif
    parallel_rows(h, bands, [&](unsigned band, std::uint32_t y0, std::uint32_t y1) {
        std::int16_t* row = inter.get() + row_len * band;
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::int16_t* wy = &ty.fixed[static_cast<std::size_t>(y) * ty.stride];
#if VISTELO_RESIZE_AVX2
            if (avx2) {
                vertical_rgba8_avx2(src.row(ty.start[y]), n, wy, ty.count[y], n, row);
                horizontal_rgba8_avx2(row, tx, pairs.data(), dst->row(y), w);
                continue;
            }
#endif
            vertical_rgba8_scalar(src.row(ty.start[y]), n, wy, ty.count[y], 0, n, row);
            horizontal_rgba8_scalar(row, tx, dst->row(y), w);
        }
    });
    return DecodedImage(std::move(dst));
}

template <class S, int C, bool Alpha>
Result<DecodedImage> separable_f(const ImageBuffer& src, std::shared_ptr<ImageBuffer> dst,
                                 const Taps& tx, const Taps& ty) {
    const std::size_t n = static_cast<std::size_t>(src.width()) * C;
    const std::uint32_t h = dst->height(), w = dst->width();
    const std::uint64_t work = ty.total * n + tx.total * C * h;
    const unsigned bands = row_bands(h, work);
    auto inter = try_alloc<float>(n * bands);
    if (!inter) return fail("内存不足");
    parallel_rows(h, bands, [&](unsigned band, std::uint32_t y0, std::uint32_t y1) {
        float* row = inter.get() + n * band;
        for (std::uint32_t y = y0; y < y1; ++y) {
            const float* wy = &ty.weight[static_cast<std::size_t>(y) * ty.stride];
#if VISTELO_RESIZE_AVX2
            if constexpr (C == 4 && Alpha && !std::is_same_v<S, std::uint8_t>) {
                if (have_avx2()) {
                    vertical_rgba_f_avx2<S>(src.row(ty.start[y]), src.row_bytes(), wy, ty.count[y],
                                            src.width(), row);
                    horizontal_f<S, C, Alpha>(row, tx, dst->row(y), w);
                    continue;
                }
            }
#endif
            vertical_f<S, C, Alpha>(src.row(ty.start[y]), src.row_bytes(), wy, ty.count[y],
                                    src.width(), row);
            horizontal_f<S, C, Alpha>(row, tx, dst->row(y), w);
        }
    });
    return DecodedImage(std::move(dst));
}

Result<DecodedImage> separable(const DecodedImage& src, std::uint32_t width, std::uint32_t height,
                               Kernel kernel) {
    if (!src) return fail("图片为空");
    if (width == 0 || height == 0) return fail("图片尺寸无效");
    if (width == src->width() && height == src->height()) return src;
    auto dst = TRY(ImageBuffer::create(src->type(), width, height));
    const Taps tx = make_taps(src->width(), width, kernel);
    const Taps ty = make_taps(src->height(), height, kernel);
    const ImageBuffer& s = *src;
    switch (s.type()) {
        case ColorType::L8:
        case ColorType::Rgb8: return separable_u8(s, std::move(dst), tx, ty);
        case ColorType::La8: return separable_f<std::uint8_t, 2, true>(s, std::move(dst), tx, ty);
        case ColorType::Rgba8: return separable_rgba8(s, std::move(dst), tx, ty);
        case ColorType::L16: return separable_f<std::uint16_t, 1, false>(s, std::move(dst), tx, ty);
        case ColorType::La16: return separable_f<std::uint16_t, 2, true>(s, std::move(dst), tx, ty);
        case ColorType::Rgb16:
            return separable_f<std::uint16_t, 3, false>(s, std::move(dst), tx, ty);
        case ColorType::Rgba16:
            return separable_f<std::uint16_t, 4, true>(s, std::move(dst), tx, ty);
        case ColorType::Rgb32F: return separable_f<float, 3, false>(s, std::move(dst), tx, ty);
        case ColorType::Rgba32F: return separable_f<float, 4, true>(s, std::move(dst), tx, ty);
    }
    return fail("不支持的颜色类型");
}

// ---- nearest neighbour: a plain copy of whole pixels ----

template <std::size_t B>
void nearest_rows(const ImageBuffer& src, ImageBuffer& dst, const std::uint32_t* xs,
                  std::uint32_t y0, std::uint32_t y1) {
    const std::uint64_t sh = src.height(), dh = dst.height();
    for (std::uint32_t y = y0; y < y1; ++y) {
        const auto sy =
            static_cast<std::uint32_t>(((2 * static_cast<std::uint64_t>(y) + 1) * sh) / (2 * dh));
        const std::uint8_t* s = src.row(sy);
        std::uint8_t* d = dst.row(y);
        for (std::uint32_t x = 0; x < dst.width(); ++x)
            std::memcpy(d + x * B, s + std::size_t(xs[x]) * B, B);
    }
}

Result<DecodedImage> nearest(const DecodedImage& src, std::uint32_t width, std::uint32_t height) {
    if (!src) return fail("图片为空");
    if (width == 0 || height == 0) return fail("图片尺寸无效");
    if (width == src->width() && height == src->height()) return src;
    auto dst = TRY(ImageBuffer::create(src->type(), width, height));
    std::vector<std::uint32_t> xs(width);
    const std::uint64_t sw = src->width();
    // The source pixel under the output pixel's centre: floor((x + 0.5) * sw / width).
    for (std::uint32_t x = 0; x < width; ++x)
        xs[x] = static_cast<std::uint32_t>(((2 * static_cast<std::uint64_t>(x) + 1) * sw) /
                                           (2 * std::uint64_t(width)));
    const ImageBuffer& s = *src;
    ImageBuffer& d = *dst;
    const unsigned bands = row_bands(height, static_cast<std::uint64_t>(width) * height);
    parallel_rows(height, bands, [&](unsigned, std::uint32_t y0, std::uint32_t y1) {
        switch (bytes_per_pixel(s.type())) {
            case 1: nearest_rows<1>(s, d, xs.data(), y0, y1); break;
            case 2: nearest_rows<2>(s, d, xs.data(), y0, y1); break;
            case 3: nearest_rows<3>(s, d, xs.data(), y0, y1); break;
            case 4: nearest_rows<4>(s, d, xs.data(), y0, y1); break;
            case 6: nearest_rows<6>(s, d, xs.data(), y0, y1); break;
            case 8: nearest_rows<8>(s, d, xs.data(), y0, y1); break;
            case 12: nearest_rows<12>(s, d, xs.data(), y0, y1); break;
            default: nearest_rows<16>(s, d, xs.data(), y0, y1); break;
        }
    });
    return DecodedImage(std::move(dst));
}

}  // namespace

Result<DecodedImage> resize(const DecodedImage& src, std::uint32_t width, std::uint32_t height,
                            ResizeFilter filter) {
    switch (filter) {
        case ResizeFilter::Nearest: return nearest(src, width, height);
        case ResizeFilter::Triangle: return separable(src, width, height, Kernel::Triangle);
        case ResizeFilter::CatmullRom: return separable(src, width, height, Kernel::CatmullRom);
        case ResizeFilter::Lanczos3: break;
    }
    return separable(src, width, height, Kernel::Lanczos3);
}

Result<DecodedImage> reduce_area(const DecodedImage& src, std::uint32_t width,
                                 std::uint32_t height) {
    return separable(src, width, height, Kernel::Area);
}

}  // namespace vistelo

#include "core/src/image_ops/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#include "core/src/image_ops/parallel.h"

namespace vistelo {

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
    t.stride = 1;
    t.start.resize(n);
    t.count.assign(n, 1);
    t.weight.assign(n, 1.0f);
    t.fixed.assign(n, static_cast<std::int16_t>(1 << kWeightBits));
    for (std::uint32_t i = 0; i < n; ++i) t.start[i] = i;
    t.total = n;
    return t;
}

Taps make_taps(std::uint32_t src, std::uint32_t dst, Kernel kernel) {
    if (src == dst) return identity_taps(dst);
    const double ratio = static_cast<double>(src) / dst;
    Taps t;
    if (kernel == Kernel::Area) {
        t.stride = static_cast<std::uint32_t>(std::ceil(ratio)) + 2;
    } else {
        const double support = kernel_support(kernel) * std::max(ratio, 1.0);
        t.stride = static_cast<std::uint32_t>(std::ceil(2 * support)) + 2;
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
                w[i - lo] = std::min(b, static_cast<double>(i + 1)) - std::max(a, static_cast<double>(i));
        } else {
            const double scale = std::max(ratio, 1.0);
            const double support = kernel_support(kernel) * scale;
            const double center = (x + 0.5) * ratio;
            lo = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(center - support)));
            hi = std::min<std::int64_t>(src, static_cast<std::int64_t>(std::ceil(center + support)));
            for (std::int64_t i = lo; i < hi; ++i)
                w[i - lo] = kernel_value(kernel, (i + 0.5 - center) / scale);
        }
        store_position(t, x, static_cast<std::uint32_t>(lo), w.data(), static_cast<std::uint32_t>(hi - lo));
    }
    return t;
}

// ---- 8-bit path (grey and RGB): fixed-point weights, int32 sums ----

// One output row's vertical pass: `taps` source rows starting at `first`, `n` samples each.
__attribute__((target_clones("avx2", "default"))) void vertical_u8(
    const std::uint8_t* first, std::size_t row_bytes, const std::int16_t* w, std::uint32_t taps,
    std::size_t n, std::int16_t* out) {
    constexpr std::size_t kChunk = 1024;
    alignas(64) std::int32_t acc[kChunk];
    for (std::size_t j0 = 0; j0 < n; j0 += kChunk) {
        const std::size_t m = std::min(kChunk, n - j0);
        for (std::size_t j = 0; j < m; ++j) acc[j] = 1 << (kVerticalShift - 1);
        std::uint32_t k = 0;
        for (; k + 1 < taps; k += 2) {
            const std::uint8_t* r0 = first + k * row_bytes + j0;
            const std::uint8_t* r1 = r0 + row_bytes;
            const std::int32_t w0 = w[k], w1 = w[k + 1];
            for (std::size_t j = 0; j < m; ++j) acc[j] += w0 * r0[j] + w1 * r1[j];
        }
        if (k < taps) {
            const std::uint8_t* r0 = first + k * row_bytes + j0;
            const std::int32_t w0 = w[k];
            for (std::size_t j = 0; j < m; ++j) acc[j] += w0 * r0[j];
        }
        for (std::size_t j = 0; j < m; ++j) out[j0 + j] = static_cast<std::int16_t>(acc[j] >> kVerticalShift);
    }
}

inline std::uint8_t clamp_u8(std::int32_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

template <int C>
void horizontal_u8(const std::int16_t* in, const Taps& t, std::uint8_t* out, std::uint32_t width) {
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

// ---- float path: 16-bit, float and every type with alpha ----

template <class S>
constexpr float sample_max() {
    if constexpr (std::is_same_v<S, std::uint8_t>) return 255.0f;
    else if constexpr (std::is_same_v<S, std::uint16_t>) return 65535.0f;
    else return 1.0f;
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
void vertical_f(const std::uint8_t* first, std::size_t row_bytes, const float* w, std::uint32_t taps,
                std::uint32_t width, float* acc) {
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

template <class T>
std::unique_ptr<T[]> try_alloc(std::size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

Result<DecodedImage> separable_u8(const ImageBuffer& src, std::shared_ptr<ImageBuffer> dst, const Taps& tx,
                                  const Taps& ty) {
    const int c = static_cast<int>(channel_count(src.type()));
    const std::size_t n = src.row_bytes();
    const std::uint32_t h = dst->height(), w = dst->width();
    const std::uint64_t work = ty.total * n + tx.total * c * h;
    const unsigned bands = row_bands(h, work);
    auto inter = try_alloc<std::int16_t>(n * bands);
    if (!inter) return fail("内存不足");
    parallel_rows(h, bands, [&](unsigned band, std::uint32_t y0, std::uint32_t y1) {
        std::int16_t* row = inter.get() + n * band;
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::int16_t* wy = &ty.fixed[static_cast<std::size_t>(y) * ty.stride];
            vertical_u8(src.row(ty.start[y]), n, wy, ty.count[y], n, row);
            if (c == 1) horizontal_u8<1>(row, tx, dst->row(y), w);
            else horizontal_u8<3>(row, tx, dst->row(y), w);
        }
    });
    return DecodedImage(std::move(dst));
}

template <class S, int C, bool Alpha>
Result<DecodedImage> separable_f(const ImageBuffer& src, std::shared_ptr<ImageBuffer> dst, const Taps& tx,
                                 const Taps& ty) {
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
            vertical_f<S, C, Alpha>(src.row(ty.start[y]), src.row_bytes(), wy, ty.count[y], src.width(), row);
            horizontal_f<S, C, Alpha>(row, tx, dst->row(y), w);
        }
    });
    return DecodedImage(std::move(dst));
}

Result<DecodedImage> separable(const DecodedImage& src, std::uint32_t width, std::uint32_t height, Kernel kernel) {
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
        case ColorType::Rgba8: return separable_f<std::uint8_t, 4, true>(s, std::move(dst), tx, ty);
        case ColorType::L16: return separable_f<std::uint16_t, 1, false>(s, std::move(dst), tx, ty);
        case ColorType::La16: return separable_f<std::uint16_t, 2, true>(s, std::move(dst), tx, ty);
        case ColorType::Rgb16: return separable_f<std::uint16_t, 3, false>(s, std::move(dst), tx, ty);
        case ColorType::Rgba16: return separable_f<std::uint16_t, 4, true>(s, std::move(dst), tx, ty);
        case ColorType::Rgb32F: return separable_f<float, 3, false>(s, std::move(dst), tx, ty);
        case ColorType::Rgba32F: return separable_f<float, 4, true>(s, std::move(dst), tx, ty);
    }
    return fail("不支持的颜色类型");
}

// ---- nearest neighbour: a plain copy of whole pixels ----

template <std::size_t B>
void nearest_rows(const ImageBuffer& src, ImageBuffer& dst, const std::uint32_t* xs, std::uint32_t y0,
                  std::uint32_t y1) {
    const std::uint64_t sh = src.height(), dh = dst.height();
    for (std::uint32_t y = y0; y < y1; ++y) {
        const auto sy = static_cast<std::uint32_t>(((2 * static_cast<std::uint64_t>(y) + 1) * sh) / (2 * dh));
        const std::uint8_t* s = src.row(sy);
        std::uint8_t* d = dst.row(y);
        for (std::uint32_t x = 0; x < dst.width(); ++x) std::memcpy(d + x * B, s + std::size_t(xs[x]) * B, B);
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
        xs[x] = static_cast<std::uint32_t>(((2 * static_cast<std::uint64_t>(x) + 1) * sw) / (2 * std::uint64_t(width)));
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

Result<DecodedImage> reduce_area(const DecodedImage& src, std::uint32_t width, std::uint32_t height) {
    return separable(src, width, height, Kernel::Area);
}

}  // namespace vistelo

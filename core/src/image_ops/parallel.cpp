#include "core/src/image_ops/parallel.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace vistelo {

namespace {

unsigned machine_threads() {
    static const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 64u);
    return n;
}

}  // namespace

unsigned row_bands(std::uint32_t rows, std::uint64_t work) {
    constexpr std::uint64_t kStepsPerBand = 1u << 20;
    const std::uint64_t wanted = std::max<std::uint64_t>(1, work / kStepsPerBand);
    return static_cast<unsigned>(
        std::min<std::uint64_t>({wanted, machine_threads(), std::max<std::uint32_t>(rows, 1)}));
}

void parallel_rows(std::uint32_t rows, unsigned bands,
                   const std::function<void(unsigned, std::uint32_t, std::uint32_t)>& body) {
    if (rows == 0) return;
    bands = std::clamp<unsigned>(bands, 1, rows);
    auto band_begin = [&](unsigned b) {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(rows) * b / bands);
    };
    std::vector<std::thread> threads;
    std::vector<unsigned> inline_bands;
    threads.reserve(bands - 1);
    for (unsigned b = 1; b < bands; ++b) {
        try {
            threads.emplace_back(body, b, band_begin(b), band_begin(b + 1));
        } catch (const std::system_error&) {
            inline_bands.push_back(b);
        }
    }
    body(0, 0, band_begin(1));
    for (unsigned b : inline_bands) body(b, band_begin(b), band_begin(b + 1));
    for (auto& t : threads) t.join();
}

}  // namespace vistelo

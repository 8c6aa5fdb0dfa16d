// A small parallel-for over bands of rows for the pixel operations.
#pragma once

#include <cstdint>
#include <functional>

namespace vistelo {

// How many bands are worth running for `rows` rows costing `work` elementary steps in all: one
// band per million steps or so, never more than the machine's threads or the rows.
unsigned row_bands(std::uint32_t rows, std::uint64_t work);

// Splits [0, rows) into `bands` contiguous bands and runs body(band, begin, end) for each: the
// first on the calling thread, the others on threads of their own. Returns when all are done.
// When a thread cannot be started its band runs on the calling thread instead.
void parallel_rows(
    std::uint32_t rows, unsigned bands,
    const std::function<void(unsigned band, std::uint32_t begin, std::uint32_t end)>& body);

}  // namespace vistelo

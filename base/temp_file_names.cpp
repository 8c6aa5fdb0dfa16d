/*
 * Hands out numbers from one atomic counter, so concurrent callers get different ones.
 */
#include "base/temp_file_names.h"

#include <atomic>

namespace vistelo {

std::uint64_t next_temp_file_number() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1);
}

}  // namespace vistelo

/*
 * Runs two kinds of detached thread whose results reach the caller only through the caches. Full
 * conversions share one atomic flag, which the spawning call claims and the job clears when it
 * ends. Delayed decodes share a mutex-guarded slot with the newest file key, which each job
 * compares with its own after its wait.
 */
#include "core/src/format_converter/background.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "core/src/format_converter/cache_key.h"
#include "core/src/format_converter/cache_records.h"
#include "core/src/format_converter/display.h"
#include "core/src/image_loader.h"

namespace vistelo {

namespace {

std::atomic<bool> full_conversion_busy{false};

struct BackgroundDecodeSlot {
    std::mutex mutex;
    std::optional<std::string> key;
};

BackgroundDecodeSlot& background_decode_slot() {
    static BackgroundDecodeSlot slot;
    return slot;
}

void prefetch_display_job(const std::string& path, std::uint32_t max_long) {
    try {
        (void)prepare_display(path, max_long, true, false, false);
    } catch (...) {
        // A background job never takes the process down; its result only lands in the cache.
    }
    full_conversion_busy.store(false);
}

void background_decode_job(const std::string& key, const std::string& path) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    {
        auto& slot = background_decode_slot();
        std::lock_guard lock(slot.mutex);
        // The lock is dropped before the slow decode, so new requests are not held up. A decode
        // past this check runs to its end even if a newer request arrives.
        if (slot.key != key) return;
    }
    try {
        auto picture = decode_for_display(path);
        if (picture) write_dims_cache(path, (*picture)->width(), (*picture)->height());
    } catch (...) {
    }
}

}  // namespace

bool full_conversion_running() { return full_conversion_busy.load(); }

void spawn_full_conversion(const std::string& path, std::uint32_t max_long) {
    // The exchange tests and claims the flag in one step, so two callers at once cannot both start
    // a thread.
    if (full_conversion_busy.exchange(true)) return;
    try {
        std::thread(prefetch_display_job, path, max_long).detach();
    } catch (...) {
        full_conversion_busy.store(false);  // the thread never started: the next request may try
    }
}

void spawn_background_decode(const std::string& path) {
    auto key = file_cache_key(std::filesystem::path(path));
    if (!key) return;
    {
        auto& slot = background_decode_slot();
        std::lock_guard lock(slot.mutex);
        slot.key = *key;
    }
    try {
        // std::thread copies the key and path, so the detached job does not depend on the caller's
        // strings.
        std::thread(background_decode_job, *key, path).detach();
    } catch (...) {
    }
}

}  // namespace vistelo

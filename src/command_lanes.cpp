#include "src/command_lanes.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace vistelo {

namespace {

// How much nicer than the rest of the program the thumbnail threads run: a strip or a grid
// filling up then takes only the time the viewer's threads leave over.
constexpr int kThumbnailNiceness = 10;

// Lowers the calling thread's priority once (on Linux a nice value belongs to the thread).
void run_as_background_thread() {
    thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
    const auto tid = static_cast<id_t>(gettid());
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) (void)setpriority(PRIO_PROCESS, tid, std::min(now + kThumbnailNiceness, 19));
}

}  // namespace

Lane lane_of(std::string_view command) {
    if (command == "get_display_image_cmd" || command == "get_viewable_path_cmd")
        return Lane::display;
    if (command == "generate_thumbnail") return Lane::thumbnail;
    return Lane::normal;
}

CommandLanes::CommandLanes(WorkerPool& pool, std::size_t thumbnail_threads)
    : pool_(pool), thumbnails_(std::max<std::size_t>(1, thumbnail_threads)) {}

void CommandLanes::submit(Lane lane, std::function<void()> job) {
    switch (lane) {
        case Lane::normal: pool_.submit(std::move(job)); return;
        case Lane::display: {
            {
                std::lock_guard lock(mutex_);
                ++display_;
            }
            pool_.submit([this, job = std::move(job)] {
                job();
                std::lock_guard lock(mutex_);
                if (--display_ == 0) clear_.notify_all();
            });
            return;
        }
        case Lane::thumbnail:
            thumbnails_.submit([this, job = std::move(job)] {
                run_as_background_thread();
                {
                    std::unique_lock lock(mutex_);
                    clear_.wait(lock, [&] { return display_ == 0; });
                }
                job();
            });
            return;
    }
}

CommandLanes& CommandLanes::shared() {
    // Never destroyed, like the pool under it.
    static CommandLanes* lanes = new CommandLanes(
        WorkerPool::shared(), std::max(2u, std::thread::hardware_concurrency() / 2));
    return *lanes;
}

}  // namespace vistelo

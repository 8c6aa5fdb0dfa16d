#include "src/command_lanes.h"

#include <algorithm>
#include <thread>

namespace vistelo {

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

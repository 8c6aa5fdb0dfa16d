// The order in which the worker threads take the page's asynchronous calls: the display pictures
// the viewer shows next come before thumbnails. A thumbnail starts only while no display call
// runs or waits, and thumbnails run a few at a time on threads of a lower priority, so that a
// filmstrip or a grid filling up never takes the cores that the neighbour's decode and the
// viewer's own threads need.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>

#include "src/worker_pool.h"

namespace vistelo {

enum class Lane { normal, display, thumbnail };

Lane lane_of(std::string_view command);

class CommandLanes {
  public:
    // `thumbnail_threads`: how many thumbnails run at once.
    CommandLanes(WorkerPool& pool, std::size_t thumbnail_threads);

    void submit(Lane lane, std::function<void()> job);

    // The lanes of the dispatcher, over the shared pool; created on first use.
    static CommandLanes& shared();

  private:
    WorkerPool& pool_;
    WorkerPool thumbnails_;
    std::mutex mutex_;
    std::condition_variable clear_;
    std::size_t display_ = 0;  // display calls queued or running
};

}  // namespace vistelo

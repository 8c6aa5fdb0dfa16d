// A pool of worker threads that grows when every worker is busy and shrinks when idle.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace vistelo {

class WorkerPool {
  public:
    explicit WorkerPool(std::size_t max_threads = 64);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a job; starts another worker when none is idle and the cap allows it.
    void submit(std::function<void()> job);

    std::size_t thread_count() const;

    // The pool shared by the command dispatcher, created on first use.
    static WorkerPool& shared();

  private:
    void worker_loop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::function<void()>> jobs_;
    std::size_t max_threads_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace vistelo

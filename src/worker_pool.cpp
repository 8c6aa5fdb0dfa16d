/*
 * Runs queued jobs on detached threads that are started on demand and leave after 30 idle seconds.
 * One mutex guards the queue and the counters; submitting wakes a waiting worker or starts a new
 * one up to the cap. The destructor lets the queue drain and waits for the last worker to leave.
 */
#include "src/worker_pool.h"

#include <chrono>
#include <thread>

namespace vistelo {

namespace {
constexpr auto kIdleExit = std::chrono::seconds(30);
}

// A cap of 0 becomes 1, since no worker would ever start otherwise.
WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    drained_.wait(lock, [&] { return threads_ == 0; });
}

void WorkerPool::submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    // The queue already holds the new job. With one idle worker and two queued jobs, 1 < 2, so
    // another thread is started.
    if (idle_ >= jobs_.size() || threads_ >= max_threads_) {
        wake_.notify_one();
        return;
    }
    // Counted before unlocking, so that concurrent calls cannot exceed the cap.
    ++threads_;
    lock.unlock();
    try {
        std::thread([this] { worker_loop(); }).detach();
    } catch (...) {
        std::lock_guard relock(mutex_);
        --threads_;
        wake_.notify_one();  // an existing worker still takes the job
    }
}

std::size_t WorkerPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void WorkerPool::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        // False only when the wait ran out with no job and no stop request.
        bool woke = wake_.wait_for(lock, kIdleExit, [&] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (!woke || (stopping_ && jobs_.empty())) break;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // The job runs unlocked, so it may submit further jobs itself.
        lock.unlock();
        job();
        lock.lock();
    }
    --threads_;
    if (threads_ == 0) drained_.notify_all();
}

WorkerPool& WorkerPool::shared() {
    // Never destroyed: detached tasks may still run while the process exits.
    static WorkerPool* pool = new WorkerPool(256);
    return *pool;
}

}  // namespace vistelo

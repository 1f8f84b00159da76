/*
 * Runs execute() on one std::thread and coordinates ending, waking and bounded joining through one
 * mutex and condition variable; start() launches at most once.
 */
#include "platform/thread.h"

namespace ventaro::plat {

Thread::Thread() = default;

Thread::~Thread() {
    // Unlike waitFor(), the destructor joins without bound.
    terminate();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Thread::start() {
    std::lock_guard lock(mutex_);
    if (started_) {
        return;
    }
    started_ = true;
    thread_ = std::thread([this] { run(); });
}

void Thread::run() {
    execute();
    std::lock_guard lock(mutex_);
    finished_ = true;
    cv_.notify_all();
}

void Thread::terminate() {
    // Notifying under the lock means a pause() that has already tested the predicate is waiting by
    // then, so it cannot miss the end.
    terminated_ = true;
    std::lock_guard lock(mutex_);
    cv_.notify_all();
}

bool Thread::finished() const {
    std::lock_guard lock(mutex_);
    return finished_ || !started_;
}

bool Thread::waitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // A thread never started counts as ended, so waitFor returns true at once.
    cv_.wait_for(lock, limit, [&] { return finished_ || !started_; });
    const bool ended = finished_ || !started_;
    lock.unlock();
    if (ended && thread_.joinable()) {
        thread_.join();
    }
    return ended;
}

void Thread::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, duration, [&] { return woken_ || terminated_.load(); });
    woken_ = false;
}

void Thread::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    cv_.notify_all();
}

}  // namespace ventaro::plat

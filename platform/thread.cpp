#include "platform/thread.h"

namespace ventaro::plat {

Thread::Thread() = default;

Thread::~Thread() {
    terminate();
    cancelSyncs();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Thread::setWaker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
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
    terminated_ = true;
    std::lock_guard lock(mutex_);
    cv_.notify_all();
}

void Thread::suspend() {
    std::unique_lock lock(mutex_);
    if (++suspendCount_ > 1 || !started_) {
        return;
    }
    while (!parked_ && !finished_) {
        if (syncWaitingLocked()) {
            lock.unlock();
            runPendingSync();
            lock.lock();
            continue;
        }
        cv_.wait(lock);
    }
}

void Thread::resume() {
    std::lock_guard lock(mutex_);
    if (suspendCount_ > 0) {
        --suspendCount_;
    }
    cv_.notify_all();
}

bool Thread::suspended() const {
    std::lock_guard lock(mutex_);
    return suspendCount_ > 0;
}

bool Thread::finished() const {
    std::lock_guard lock(mutex_);
    return finished_ || !started_;
}

bool Thread::waitFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    while (started_ && !finished_) {
        if (syncWaitingLocked()) {
            lock.unlock();
            runPendingSync();
            lock.lock();
            continue;
        }
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
            break;
        }
    }
    bool ended = finished_ || !started_;
    lock.unlock();
    if (ended && thread_.joinable()) {
        thread_.join();
    }
    return ended;
}

void Thread::runPendingSync() {
    const std::function<void()>* fn = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!syncWaitingLocked()) {
            return;
        }
        fn = pending_;
        pending_ = nullptr;
    }
    (*fn)();
    std::lock_guard lock(mutex_);
    done_ = true;
    cv_.notify_all();
}

void Thread::cancelSyncs() {
    std::lock_guard lock(mutex_);
    syncsCancelled_ = true;
    cv_.notify_all();
}

bool Thread::synchronize(const std::function<void()>& fn) {
    std::function<void()> waker;
    {
        std::lock_guard lock(mutex_);
        if (syncsCancelled_) {
            return false;
        }
        pending_ = &fn;
        done_ = false;
        waker = waker_;
        // Wakes a main thread already waiting in suspend() or waitFor().
        cv_.notify_all();
    }
    if (waker) {
        waker();
    }
    std::unique_lock lock(mutex_);
    // A hand-off the main thread has taken always runs to its end; one still
    // waiting is withdrawn when hand-offs are cancelled.
    cv_.wait(lock, [&] { return done_ || (syncsCancelled_ && pending_ != nullptr); });
    pending_ = nullptr;
    return done_;
}

void Thread::checkHold() {
    std::unique_lock lock(mutex_);
    if (suspendCount_ == 0) {
        return;
    }
    parked_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return suspendCount_ == 0 || terminated_.load(); });
    parked_ = false;
}

void Thread::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, duration, [&] { return woken_ || suspendCount_ > 0 || terminated_.load(); });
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

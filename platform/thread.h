// A worker thread that can be told to end, woken from a pause, and joined
// with a bound.
//
// Principles of operation:
// - The worker runs execute() and looks at terminated() whenever it may
//   stop; terminate() also ends a pause() in progress.
// - wake() ends the pause in progress, or the next one, so work handed to the
//   worker from elsewhere is not left waiting out a pause.
// - waitFor() is a bounded join: a worker stuck in a call that ignores the
//   end is left running rather than waited for without end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ventaro::plat {

class Thread {
  public:
    Thread();
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void start();
    void terminate();
    bool terminated() const { return terminated_.load(); }
    bool finished() const;
    // Joins with a bound. True if the worker ended.
    bool waitFor(std::chrono::milliseconds limit);
    // Any thread: ends the pause in progress, or the next one.
    void wake();

  protected:
    virtual void execute() = 0;
    // A pause that terminate() or wake() cuts short.
    void pause(std::chrono::milliseconds duration);

  private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::thread thread_;
    std::atomic<bool> terminated_{false};
    bool started_ = false;
    bool finished_ = false;
    bool woken_ = false;
};

}  // namespace ventaro::plat

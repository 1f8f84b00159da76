// The worker thread's end, its pauses and its bounded join.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace ventaro::plat {
namespace {

using namespace std::chrono_literals;

// Pauses for far longer than any test waits, counting the pauses that ended.
class Sleeper : public Thread {
  public:
    std::atomic<int> pausesEnded{0};

    ~Sleeper() override {
        terminate();
        waitFor(5s);
    }

  protected:
    void execute() override {
        while (!terminated()) {
            pause(std::chrono::hours(1));
            ++pausesEnded;
        }
    }
};

bool waitForCount(const std::atomic<int>& count, int atLeast) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (count < atLeast && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    return count >= atLeast;
}

TEST(Thread, WakeEndsThePauseInProgressOrTheNextOne) {
    Sleeper worker;
    worker.start();
    for (int i = 1; i <= 5; ++i) {
        worker.wake();  // may come before the worker pauses: the next pause ends at once
        ASSERT_TRUE(waitForCount(worker.pausesEnded, i)) << "wake " << i;
    }
    EXPECT_FALSE(worker.finished());
}

TEST(Thread, TerminateEndsAPauseAndTheWorker) {
    Sleeper worker;
    worker.start();
    worker.terminate();
    EXPECT_TRUE(worker.waitFor(10s));
    EXPECT_TRUE(worker.finished());
}

TEST(Thread, WaitForGivesUpAtItsBound) {
    class Stubborn : public Thread {
      public:
        std::atomic<bool> release{false};

      protected:
        void execute() override {
            while (!release) {
                std::this_thread::sleep_for(1ms);
            }
        }
    } worker;
    worker.start();
    EXPECT_FALSE(worker.waitFor(30ms));
    worker.release = true;
    EXPECT_TRUE(worker.waitFor(5s));
}

TEST(Thread, ANeverStartedWorkerCountsAsFinished) {
    Sleeper worker;
    EXPECT_TRUE(worker.finished());
    EXPECT_TRUE(worker.waitFor(0ms));
}

}  // namespace
}  // namespace ventaro::plat

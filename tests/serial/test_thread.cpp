// The worker thread's cooperative hold and its hand-off to the main thread.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

namespace ventaro::plat {
namespace {

using namespace std::chrono_literals;

// Counts "reads"; every read hands a function to the main thread.
class Worker : public Thread {
  public:
    std::atomic<int> reads{0};
    std::atomic<int> synced{0};
    std::atomic<bool> readWhileHeld{false};
    std::atomic<bool> holding{false};
    bool syncEveryRead = true;

    // The thread must be gone before the members it reads.
    ~Worker() override {
        terminate();
        cancelSyncs();
        waitFor(5s);
    }

  protected:
    void execute() override {
        while (!terminated()) {
            checkHold();
            if (terminated()) {
                break;
            }
            if (holding) {
                readWhileHeld = true;
            }
            ++reads;
            if (syncEveryRead) {
                synchronize([this] { ++synced; });
            }
            pause(1ms);
        }
    }
};

void waitForReads(const Worker& worker, int count) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (worker.reads < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
}

TEST(Thread, SuspendRunsPendingHandOffsInsteadOfDeadlocking) {
    Worker worker;  // no waker: only Suspend and WaitFor run hand-offs
    worker.start();
    for (int round = 0; round < 20; ++round) {
        worker.suspend();
        worker.holding = true;
        const int reads = worker.reads;
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(worker.reads, reads);
        worker.holding = false;
        worker.resume();
        // Let it run a little before the next hold, as the program's waits do.
        waitForReads(worker, reads + 1);
    }
    EXPECT_FALSE(worker.readWhileHeld);
    worker.terminate();
    EXPECT_TRUE(worker.waitFor(5s));
    EXPECT_GT(worker.synced, 0);
}

// The hand-off is posted only after the main thread has begun to wait for the hold.
TEST(Thread, HandOffPostedDuringSuspendIsRunByIt) {
    class Late : public Thread {
      public:
        std::atomic<bool> go{false};
        std::atomic<bool> ran{false};

      protected:
        void execute() override {
            while (!go && !terminated()) {
                std::this_thread::sleep_for(1ms);
            }
            synchronize([this] { ran = true; });
            while (!terminated()) {
                checkHold();
                pause(1ms);
            }
        }
    } worker;
    worker.start();
    std::thread starter([&] {
        std::this_thread::sleep_for(50ms);  // posted once the main thread waits, not a wait itself
        worker.go = true;
    });
    // A lost wake-up leaves this waiting for good, which the test runner's time-out ends.
    worker.suspend();
    starter.join();
    EXPECT_TRUE(worker.ran);
    worker.resume();
    worker.terminate();
    EXPECT_TRUE(worker.waitFor(5s));
}

// Each hand-off must run exactly once, however often the main thread waits
// for the hold while it is pending. The hand-offs live in the worker, so a
// second run shows up as a count of two instead of as a dangling call.
TEST(Thread, EveryHandOffRunsExactlyOnce) {
    constexpr int kHandOffs = 4000;
    class Counting : public Thread {
      public:
        std::vector<std::atomic<int>> runs = std::vector<std::atomic<int>>(kHandOffs);
        std::vector<std::function<void()>> handOffs;
        std::atomic<int> posted{0};

        Counting() {
            for (int i = 0; i < kHandOffs; ++i) {
                handOffs.emplace_back([this, i] { ++runs[i]; });
            }
        }

      protected:
        void execute() override {
            for (int i = 0; i < kHandOffs && !terminated(); ++i) {
                checkHold();
                posted = i + 1;
                synchronize(handOffs[i]);
            }
        }
    } worker;
    worker.start();
    while (!worker.finished()) {
        worker.suspend();
        worker.resume();
    }
    EXPECT_TRUE(worker.waitFor(5s));
    ASSERT_EQ(worker.posted, kHandOffs);
    int runTwice = 0;
    int neverRun = 0;
    for (const auto& count : worker.runs) {
        runTwice += count > 1 ? 1 : 0;
        neverRun += count == 0 ? 1 : 0;
    }
    EXPECT_EQ(runTwice, 0);
    EXPECT_EQ(neverRun, 0);
}

TEST(Thread, SuspendsNestAndSuspendedTracksThem) {
    Worker worker;
    worker.syncEveryRead = false;
    worker.start();
    worker.suspend();
    worker.suspend();
    worker.resume();
    EXPECT_TRUE(worker.suspended());
    const int reads = worker.reads;
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(worker.reads, reads);
    worker.resume();
    EXPECT_FALSE(worker.suspended());
    waitForReads(worker, reads + 1);
    EXPECT_GT(worker.reads, reads);
}

TEST(Thread, TerminateReleasesAParkedWorker) {
    Worker worker;
    worker.syncEveryRead = false;
    worker.start();
    worker.suspend();
    worker.terminate();
    EXPECT_TRUE(worker.waitFor(5s));
    EXPECT_TRUE(worker.finished());
}

TEST(Thread, CancelledHandOffsLetTheWorkerEnd) {
    Worker worker;
    worker.start();
    // Nobody runs the hand-off: the worker sits in Synchronize until cancelled.
    while (worker.reads == 0) {
        std::this_thread::yield();
    }
    worker.terminate();
    worker.cancelSyncs();
    EXPECT_TRUE(worker.waitFor(5s));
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

}  // namespace
}  // namespace ventaro::plat

// The I/O thread of a link, and the terminal display of what it reads.
//
// Principles of operation:
// - The thread owns the port: nothing else reads or writes it while the
//   thread runs. Between jobs it reads the port in blocks of up to 1600
//   bytes. In terminal mode a read sleeps until bytes come (a quiet line
//   costs no wake-ups); a posted job, a stop or the start of a capture cuts
//   it short through the port's abortReads().
// - In terminal mode each block becomes display text that joins a bounded
//   backlog; the main thread takes the whole backlog at once, so one paint
//   covers what arrived meanwhile, and a busy line never waits for a paint.
//   Text after a quiet spell is taken at once; while it keeps coming, at
//   most every kTakeInterval. The thread never touches a widget itself. A full backlog
//   makes it wait (nothing is dropped), unless a stop is asked for.
// - Everything else it tells the main thread (a capture's end, the count of
//   bytes) is queued behind the backlog, so text and status changes keep
//   their order; the thread does not wait for the window.
// - Whatever else must reach the port (typed keys, one-key commands, the
//   transfers) is a job posted to the thread: it runs between two reads, in
//   the order posted, and a posted job wakes the read in progress (never a
//   job's own waits). A job may run for minutes (a download); nothing is
//   read around it meanwhile.
// - In a capture the text goes to the capture buffer instead, and reads last
//   50 ms; a run of empty ones means the instrument has finished, and the
//   file is written. Only a read that waited its whole time counts. What the
//   window says of the end (the text, the file's fate) goes to it as a copy,
//   for the next read may come before the window takes it.
// - A read that fails at once (the device has gone) is followed by a pause,
//   so a vanished adapter costs no CPU.
#pragma once

#include "platform/thread.h"
#include "serial/link.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ventaro {

// The texts of the last block read. The I/O thread's own: what the window
// shows of it goes there by value.
struct ReceivedText {
    std::array<uint8_t, kReceiveBlockSize> block{};
    std::array<char, kDisplayTextSize> display{};
    std::array<char, kHexTextSize> hex{};
    int hexColumn = 0;
    size_t blockLength = 0;  // bytes of block read last
};

class IoThread : public plat::Thread {
  public:
    static constexpr int kTakeInterval = 100;  // ms

    explicit IoThread(Link& link);

    // Main thread: passes on and shows everything read but not yet shown,
    // unless a queued call is still to run before it (or told to anyway).
    void takeShown(bool evenAheadOfCalls = false);
    // Any thread, before a call is queued to the main thread: the text read
    // so far is queued first, and nothing read later is shown until the call
    // has run and afterQueuedCall() (on the main thread) says so.
    void beforeQueuedCall();
    void afterQueuedCall();
    // This thread: bytes a job read, shown as the thread's own reads are.
    void showBytes(std::span<const uint8_t> raw);
    // Any thread: runs `job` on this thread before its next read.
    void post(std::function<void()> job);

  protected:
    void execute() override;

  private:
    struct Backlog {
        std::vector<uint8_t> raw;
        std::string text;
        std::vector<size_t> pieces;  // each block's share of the text
    };
    // With the backlog's mutex held.
    Backlog takeBacklog();
    void show(const Backlog& taken);
    void runJobs();
    void handleRead(size_t count, int& emptyReads, bool wholeWait);
    void filterReceived(size_t count);
    void finishCapture(CaptureEnd how);
    void queueShown(std::span<const uint8_t> raw, std::string_view text);
    void scheduleTake();

    Link& link_;
    QObject wakeTarget_;
    ReceivedText received_;

    std::mutex jobsMutex_;
    std::deque<std::function<void()>> jobs_;
    bool inJob_ = false;  // under jobsMutex_

    std::mutex backlogMutex_;
    std::condition_variable backlogRoom_;
    std::vector<uint8_t> backlogRaw_;
    std::string backlogText_;
    std::vector<size_t> backlogPieces_;  // each block's share of the text, trimmed for alone
    bool takeQueued_ = false;
    bool fullTold_ = false;
    // Calls queued to the main thread that have not run yet.
    std::atomic<int> inFlight_{0};
    // Main thread only.
    QTimer takeTimer_;
    QElapsedTimer sinceTake_;
};

// Empty reads in a row that end a capture.
int captureIdleLimit(CaptureKind kind, size_t capturedLength);

}  // namespace ventaro

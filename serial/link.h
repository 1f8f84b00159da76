// One open instrument: its port (a Transport; a tty today), its line
// settings, the I/O thread that owns the port, and a program capture in
// progress.
//
// Principles of operation:
// - One thread owns the port: the link's I/O thread (IoThread). It
//   opens and sets it up, reads it between jobs, and runs every job posted
//   to it, in order: typed keys, command bytes, new line settings, and the
//   transfers (queries, Get Records, Send Pgm, the start of a capture). The
//   window's thread never touches the port; it posts jobs, and where it
//   needs an answer before it goes on (an open), it waits a bounded while.
// - A transfer is marked running on the window's thread the moment it is
//   started, so a second one is refused with a message at once; the mark is
//   cleared when the job's end reaches the window's thread.
// - A job tells the user what happens through shown(): every call is queued
//   to the thread that made the link, behind the terminal text read before
//   it. The job never waits for the window, except for a Yes/No question it
//   cannot go on without.
// - Whatever the I/O thread and the window's thread both touch is atomic, or
//   is handed over with the capture's start and end: the capture's state
//   with its start (a job), and what the window shows of its end by value.
//   The buffers the I/O thread reads into are its own.
// - Everything the link tells the user goes through the view and the UI
//   services it was made with; nothing here is process-wide, so two links in
//   one process talk to two instruments.
// - Every wait of the link and its jobs (the protocol's pauses, read
//   time-outs, the end of a capture) is in the time of the clock the link is
//   given, so a test can run them faster with the simulator on the same clock.
// - Stopping the I/O thread (a close, the program's end) ends every wait of
//   the thread and its jobs: a pause at a wake-up, a read at the port's abort.
//   So the thread is always joined, never left running with the link.
#pragma once

#include "platform/clock.h"
#include "platform/output_file.h"
#include "platform/transport.h"
#include "platform/ui_services.h"
#include "serial/line_choice.h"
#include "serial/queued_view.h"
#include "serial/receive_filter.h"
#include "serial/terminal_view.h"

#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ventaro {

class IoThread;

// How the last capture ended, set by whoever ended it before the capture
// kind goes back to NoCapture.
enum class CaptureEnd { Written, WriteFailed, DeviceLost, Stopped };

// The running capture: set up by the capture's start (a job), filled by the
// I/O thread's reads, and written out at its end. The buffer grows as needed,
// so a user program is never cut short.
struct CaptureState {
    std::string buffer;
    std::unique_ptr<plat::OutputFile> output;
    std::atomic<CaptureEnd> lastEnd{CaptureEnd::Written};
    std::string error;      // the system's reason for a failed write
    std::string keptIn;     // the partial file of a capture that did not end as it should
    bool replaced = false;  // a file of the chosen name was there before
};

class Link {
  public:
    // The I/O thread's reads during a capture: their count of empty ones
    // ends it. (Also the port's time-out for a foreground operation's reads.)
    static constexpr std::chrono::milliseconds kReadTimeout{50};
    // Otherwise a read sleeps until a byte comes; a posted job, a stop or a
    // capture wakes it at once. The limit only bounds the wait should one be missed.
    static constexpr std::chrono::milliseconds kIdleReadTimeout{10000};

    // The clock must outlive the link.
    Link(TerminalView& view, plat::UiServices& ui, const plat::Clock& clock);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    TerminalView& view() const { return view_; }
    plat::UiServices& ui() const { return ui_; }
    const plat::Clock& clock() const { return clock_; }
    plat::Transport& port() { return *port_; }

    const LineChoice& lineChoice() const { return line_; }
    // Takes effect at the next open() or applyLineSettings().
    void setLineChoice(const LineChoice& choice) { line_ = choice; }

    // Creates the I/O thread.
    void startReceiving();
    // Opens the chosen port in place of the open one and applies the line
    // settings; tells the user when it cannot. True when the port is open.
    bool open();
    // What the user is told when a port cannot be opened: the fixed two
    // lines, then the port ("COM5 (/dev/ttyS4)", or the path the user gave)
    // and the system's reason.
    static QString openFailureText(const QString& port, plat::PortError error, int reason);
    // The line settings of the choice, on the open port between two reads.
    void applyLineSettings();
    // Stops the I/O thread (a running capture is written to its file),
    // then closes the port.
    void close();
    // Stops the I/O thread and waits for its end. A job in progress sees
    // ending() and every wait it is in is cut short, so the end comes soon.
    void stopReceiving();

    // A device that goes away (an adapter unplugged) is said once, in the
    // status bar and one terminal line; then the link looks for it once a
    // second and reopens it with the same settings when it is back. Choosing
    // a port ends the wait. Off unless turned on (the window does).
    void setReconnecting(bool enabled) { reconnecting_.store(enabled); }
    bool waitingForDevice() const { return retryTimer_ != nullptr; }
    // Receive thread: its read found the device gone.
    void noteDeviceLost();
    // A read found the device gone since the port was last opened.
    bool deviceWentAway() const { return deviceWentAway_.load(); }
    bool receiving() const { return thread_ != nullptr; }

    // Window's thread: marks a transfer running (refuseTransfer() sees it at
    // once) and runs `job` on the I/O thread. When the job has returned, the
    // mark is cleared and `done` runs on this thread, after everything the job
    // showed. Neither runs once the link is gone.
    void startTransfer(std::function<void()> job, std::function<void()> done = {});
    // The same, waiting in an event loop for the job's result.
    template <class Result>
    Result runTransfer(const std::function<Result()>& job);
    // Window's thread: runs `job` on the I/O thread and waits for it, with a
    // bound: false when it has not begun by then, and then it never runs.
    // For short calls on the port.
    bool runOnThread(const std::function<void()>& job);
    // I/O thread (a job): what it shows and asks, carried to the window's
    // thread in order with the terminal text.
    QueuedView& shown() { return shown_; }

    bool foregroundBusy() const { return transfers_.load() > 0; }
    // True while a transfer job runs or a capture does.
    bool transferRunning() const;
    // True (after telling the user) when a transfer must not start now.
    bool refuseTransfer();
    // True (after telling the user) when even a one-byte command must wait.
    bool refuseCommand();
    // Told on the window's thread whenever a transfer may have started or
    // ended, so a window can offer Stop only while there is something to stop.
    void setActivityWatcher(std::function<void()> watcher) { watcher_ = std::move(watcher); }
    // Any thread.
    void notifyActivity();

    // Set once the program has been told to end (window closed, or an
    // interrupt of the command-line tool), and while the I/O thread is being
    // stopped; long loops stop at their next pass.
    bool ending() const;
    void setEnding(bool ending = true);
    // A flag set from elsewhere (a signal handler, a time limit) that
    // ending() reads too; added before the I/O thread starts.
    void addEndFlag(const std::atomic<bool>& flag) { endFlags_.push_back(&flag); }
    // The user asked the running transfer to stop: it ends as an interrupt
    // does, keeping what was received, and the program goes on.
    bool stopRequested() const { return stopRequested_.load(); }
    void requestStop(bool stop = true);
    bool shouldEndTransfer() const { return ending() || stopRequested(); }

    CaptureKind captureKind() const { return captureKind_.load(); }
    // A capture wakes the I/O thread, whose reads then count empty 50 ms.
    void setCaptureKind(CaptureKind kind);
    std::chrono::milliseconds receiveTimeout() const {
        return capturing() ? kReadTimeout : kIdleReadTimeout;
    }
    bool capturing() const { return captureKind() != CaptureKind::NoCapture; }
    CaptureState& capture() { return capture_; }
    // Writes what a running capture holds, as the instrument falling silent
    // would, when the program closes during a capture.
    void finishCaptureAtClose();
    // Captures whose end the window's thread has been told of (and has told
    // the user of), for whoever waits for one.
    uint32_t capturesEnded() const { return capturesEnded_.load(); }
    void countCaptureEnded() { ++capturesEnded_; }

    bool hexView() const { return hexView_.load(); }
    void setHexView(bool hex) { hexView_ = hex; }
    uint32_t bytesReceived() const { return bytesReceived_.load(); }
    void countReceived(uint32_t count) { bytesReceived_ += count; }
    void resetBytesReceived() { bytesReceived_ = 0; }
    // Each piece is a block's text, the terminal trimmed before each as it comes.
    void showReceived(std::string_view text, std::span<const size_t> pieces);
    // Window's thread: shows what the I/O thread read and the window has not
    // taken yet, so what is said next comes after it.
    void takeReceived();
    // I/O thread (a job): bytes it read, shown as terminal text is.
    void showAsReceived(std::span<const uint8_t> bytes);
    // Window's thread: a key typed in the terminal; key may be set to 0 to discard it.
    void typeKey(char& key);
    // A one-key command, sent between the I/O thread's reads; the sent
    // tap hears it once it has gone out.
    void sendCommandByte(uint8_t byte);
    // A byte for the instrument alone (a break-in), not the user's.
    void writeByte(uint8_t byte);
    // Runs `job` on the I/O thread between its reads, in the order posted;
    // at once when there is no thread.
    void post(std::function<void()> job);

    // Who else sees the terminal's traffic (a session log, a live plot, the
    // command-line monitor): the raw bytes received as terminal text, on the
    // main thread as they are shown, and the bytes the user sent. Captures,
    // sends and downloads are not terminal text and do not pass here.
    using BytesTap = std::function<void(std::span<const uint8_t>)>;
    void setReceivedTap(BytesTap tap) { receivedTap_ = std::move(tap); }
    void setSentTap(BytesTap tap) { sentTap_ = std::move(tap); }
    void passReceived(std::span<const uint8_t> bytes);
    // Said when a transfer starts and ends, for whoever keeps the session.
    void setEventTap(std::function<void(const QString&)> tap) { eventTap_ = std::move(tap); }
    void noteEvent(const QString& text) const;

    // Waits in the link's clock that ending() cuts short: false when it did.
    bool sleep(int milliseconds) const;
    // The same until a time; with stopCuts, a Stop cuts it short too.
    bool sleepUntil(plat::Clock::TimePoint when, bool stopCuts = false) const;

  private:
    // Any thread: the waits in progress look again at what ends them.
    void wakeWaits() const;
    // I/O thread.
    void closePort();
    // Runs `call` on the thread that made the link: at once from there.
    void onMainThread(std::function<void()> call);
    // I/O thread: opens the device and sets it up for reading; false
    // (nothing said, the reason in *error and *reason) when it cannot.
    bool openDevice(const std::string& device, const plat::LineSettings& settings,
                    plat::PortError* error = nullptr, int* reason = nullptr);
    // Around each call shown() queues: the terminal text read before it goes
    // first, and nothing read after it is shown before it.
    void beforeShown();
    void afterShown();
    void sayOnTerminal(const QString& line);
    void deviceLost();
    void retryOpen();
    void reopened(bool opened, const plat::LineSettings& settings);
    void stopWaitingForDevice();

    TerminalView& view_;
    plat::UiServices& ui_;
    const plat::Clock& clock_;
    std::unique_ptr<plat::Transport> port_;
    LineChoice line_;
    std::unique_ptr<IoThread> thread_;
    std::atomic<int> transfers_{0};
    std::function<void()> watcher_;
    std::atomic<bool> ending_{false};
    std::atomic<bool> stopping_{false};  // the I/O thread is being stopped
    mutable std::mutex waitMutex_;
    mutable std::condition_variable waitWake_;
    std::vector<const std::atomic<bool>*> endFlags_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<CaptureKind> captureKind_{CaptureKind::NoCapture};
    std::atomic<bool> hexView_{false};
    std::atomic<uint32_t> bytesReceived_{0};
    CaptureState capture_;
    int hexColumn_ = 0;  // of what is shown while there is no I/O thread
    BytesTap receivedTap_;
    BytesTap sentTap_;
    std::function<void(const QString&)> eventTap_;
    std::atomic<bool> reconnecting_{false};
    bool reopening_ = false;  // a reopen is on its way to the I/O thread
    std::atomic<bool> lossNoted_{false};
    std::atomic<bool> deviceWentAway_{false};
    std::atomic<uint32_t> capturesEnded_{0};
    // Lives in the thread that made the link: calls queued to it run there.
    QObject mainThread_;
    QueuedView shown_;
    std::unique_ptr<QTimer> retryTimer_;
};

template <class Result>
Result Link::runTransfer(const std::function<Result()>& job) {
    std::optional<Result> result;
    bool finished = false;
    QEventLoop loop;
    startTransfer([&result, &job] { result = job(); },
                  [&finished, &loop] {
                      finished = true;
                      loop.quit();
                  });
    if (!finished) {
        loop.exec();
    }
    return *result;
}

}  // namespace ventaro

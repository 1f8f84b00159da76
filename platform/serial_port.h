// A serial port over POSIX termios: an open device, closed with its owner.
//
// Principles of operation:
// - A port is opened exclusively (TIOCEXCL plus an advisory flock, since root
//   is exempt from TIOCEXCL) and put in raw mode at once. The line settings
//   the device had are given back when it closes, so the next program finds
//   the device as this one found it; raw mode stays, since a pseudo-terminal
//   in cooked mode would echo its far end's output back to it.
// - A read waits at most the port's read time-out and returns as soon as the
//   count has arrived, or complete() says the bytes so far are all the caller
//   needs, or another thread called abortReads(); with whatever came.
// - A read that finds the device gone (hang-up, EIO, EOF) returns false with
//   what it had; the caller must pace itself, as such a read returns at once.
// - A read sleeps in the kernel until a byte comes, its time-out, or
//   abortReads() from another thread, which wakes it through an eventfd, so
//   a long time-out costs nothing while the line is quiet. (Were the eventfd
//   not to be had, reads wait in 50 ms slices instead.) The descriptor, the
//   time-out and the abort count are atomic.
// - Read time-outs are in the time of the clock the port was made with; the
//   kernel is given their wall-time length.
// - It is the link's tty kind of Transport: once claimed, every call but
//   abortReads() comes from the owning thread (checked in debug builds).
#pragma once

#include "platform/clock.h"
#include "platform/transport.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct termios;

namespace ventaro::plat {

// What a look at device, without opening it, says against using it as a
// port: NotATty for anything but a character device, NotFound where there is
// nothing (yet).
PortError checkDevice(const std::string& device);

// Waits until `queued` reports nothing queued, or cannot tell (true), or `limit` has
// passed (false). Between looks it sleeps for the queued bytes' line time, so a
// draining queue costs a few wake-ups rather than a core.
bool waitForEmptyQueue(const std::function<std::optional<uint32_t>()>& queued,
                       std::chrono::microseconds charTime, std::chrono::milliseconds limit);

// Raw 8-bit line with the given rate, parity, bits and one stop bit; no
// XON/XOFF and no hardware flow control. A pseudo-terminal keeps only the
// rate, so the rest of the translation is checked here.
bool settingsToTermios(const LineSettings& settings, termios* tio);
std::optional<LineSettings> termiosToSettings(const termios& tio);

class SerialPort final : public Transport {
  public:
    // On the system clock.
    SerialPort();
    // The clock must outlive the port.
    explicit SerialPort(const Clock& clock);
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Closes whatever was open first. On failure the port stays closed and
    // *error and *reason (the errno, 0 when none is known) say why.
    bool open(const std::string& device, PortError* error = nullptr,
              int* reason = nullptr) override;
    void close() override;
    bool isOpen() const override { return fd_.load() >= 0; }
    const std::string& device() const { return device_; }
    // The descriptor, for a look at the tty layer's own state; -1 when closed.
    int nativeHandle() const { return fd_.load(); }

    bool configure(const LineSettings& settings) override;
    std::optional<LineSettings> lineSettings() const override;

    // Zero: a read returns at once with what has arrived. In the clock's time.
    void setReadTimeout(std::chrono::milliseconds timeout) override;
    std::chrono::milliseconds readTimeout() const override;

    // Reads up to buffer.size() bytes. *got is always set. False when the
    // port is not open or the device has gone. Between the first bytes and
    // the last, the tty layer counts (VMIN): one wake-up when the buffer can
    // be filled, not one per guess at when the rest has come.
    bool readWithin(std::span<uint8_t> buffer, size_t* got, std::chrono::milliseconds timeout,
                    const Completion& complete = {}) override;
    // The same, with a time-out of its own instead of the port's; once the
    // first bytes have come, the read ends at most `gather` later.
    bool readFor(std::span<uint8_t> buffer, size_t* got, std::chrono::milliseconds timeout,
                 std::chrono::milliseconds gather,
                 std::optional<uint64_t> abortMark = std::nullopt) override;
    bool write(std::span<const uint8_t> bytes, size_t* written = nullptr) override;
    bool writeByte(uint8_t byte) override;

    // Bytes still in the driver's output queue; nullopt when the status call
    // fails (the device has gone, or no port).
    std::optional<uint32_t> outputQueued() const override;
    // Waits until the output queue is empty or its status cannot be had (true), or
    // `limit` has passed with bytes still queued (false: a stalled line).
    bool drainOutput(std::chrono::milliseconds limit) const override;

    // Any thread: reads in progress return with what they have; received
    // bytes are kept.
    void abortReads() override;
    uint64_t abortMark() const override { return aborts_.load(); }
    // Discards whatever has been received and not yet read.
    bool discardInput() override;

  private:
    struct SavedLine;

    bool readUntil(std::span<uint8_t> buffer, size_t* got, std::chrono::milliseconds timeout,
                   std::optional<std::chrono::milliseconds> gather, const Completion& complete,
                   std::optional<uint64_t> abortMark = std::nullopt);
    bool waitForCount(int fd, size_t count, std::chrono::steady_clock::time_point deadline);
    void setReadMinimum(int fd, size_t count);

    SystemClock systemClock_;
    const Clock* clock_ = &systemClock_;
    std::atomic<int> fd_{-1};
    std::string device_;
    std::atomic<int64_t> readTimeoutMs_{0};
    std::atomic<uint64_t> aborts_{0};
    int wakeFd_ = -1;  // written by abortReads()
    // The tty's VMIN as last set here. A counted read leaves it raised (a read
    // takes what is there whatever VMIN says) and every wait sets its own:
    // putting it back at once would cost a call between a block and its ACK.
    std::atomic<int> readMinimum_{1};
    std::unique_ptr<SavedLine> savedLine_;
};

}  // namespace ventaro::plat

// A byte stream to one instrument: what a link needs of its port, whatever
// carries the bytes (a tty; a network connection can be another kind).
//
// Principles of operation:
// - One thread owns a transport once it has been claimed: every call but
//   abortReads() must come from that thread. Debug builds check it on every
//   call and abort at the first call from elsewhere; release builds check
//   nothing. Until claimed, a transport is anyone's (a test's own port).
// - A failed open says why, as a kind and the system's errno, and the caller
//   tells the user once.
// - Reads wait at most their time-out and return early when the count has
//   come, a completion predicate is satisfied, or abortReads() is called; a
//   read that finds the far end gone returns false with what it had.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>

namespace ventaro::plat {

enum class PortError { None, NotFound, Busy, Permission, NotATty, Io, UnknownHost };
const char* portErrorText(PortError error);
// What the kind of failure means for the user, to follow the system's own
// reason; empty where that reason says it all.
const char* portErrorHint(PortError error);

struct LineSettings {
    int baud = 9600;
    char parity = 'N';  // 'N', 'O' or 'E'
    int dataBits = 8;
    int stopBits = 1;
    bool operator==(const LineSettings&) const = default;
};

// "9600,N,8,1".
std::string modeText(const LineSettings& settings);

// Why an open failed: the kind and the errno (0 when none is known).
struct OpenFailure {
    PortError error = PortError::None;
    int reason = 0;
};

class Transport {
  public:
    // Told whether the bytes read so far are all the caller needs.
    using Completion = std::function<bool(std::span<const uint8_t>)>;

    Transport() = default;
    virtual ~Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Closes whatever was open first. On failure it stays closed and
    // *error and *reason say why.
    virtual bool open(const std::string& device, PortError* error = nullptr,
                      int* reason = nullptr) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    virtual bool configure(const LineSettings& settings) = 0;
    virtual std::optional<LineSettings> lineSettings() const = 0;

    // Zero: a read returns at once with what has arrived.
    virtual void setReadTimeout(std::chrono::milliseconds timeout) = 0;
    virtual std::chrono::milliseconds readTimeout() const = 0;
    // Reads up to buffer.size() bytes within `timeout` (zero: what has
    // arrived). *got is always set. False when not open or the far end has gone.
    virtual bool readWithin(std::span<uint8_t> buffer, size_t* got,
                            std::chrono::milliseconds timeout, const Completion& complete = {}) = 0;
    // The same within the read time-out set last.
    bool read(std::span<uint8_t> buffer, size_t* got, const Completion& complete = {}) {
        return readWithin(buffer, got, readTimeout(), complete);
    }
    // The same with a time-out of its own; once the first bytes have come,
    // the read ends at most `gather` later. Given a mark, an abortReads()
    // since that mark ends it too, even one that came before the read began.
    virtual bool readFor(std::span<uint8_t> buffer, size_t* got, std::chrono::milliseconds timeout,
                         std::chrono::milliseconds gather,
                         std::optional<uint64_t> abortMark = std::nullopt) = 0;
    virtual bool write(std::span<const uint8_t> bytes, size_t* written = nullptr) = 0;
    virtual bool writeByte(uint8_t byte) = 0;

    // Bytes not yet sent; nullopt when that cannot be told.
    virtual std::optional<uint32_t> outputQueued() const = 0;
    // Waits until nothing is queued or that cannot be told (true), or `limit`
    // has passed with bytes still queued (false: a stalled line).
    virtual bool drainOutput(std::chrono::milliseconds limit) const = 0;
    // Discards whatever has been received and not yet read.
    virtual bool discardInput() = 0;
    // Any thread: a read in progress returns at once with what it has.
    virtual void abortReads() = 0;
    // What the user should be told once about the port just opened or set up
    // (line settings that could not be sent, say); empty when nothing.
    virtual std::string notice() const { return {}; }
    // Any thread: a mark of the abortReads() calls so far. A reader that
    // takes it before looking for other work loses no wake-up given between.
    virtual uint64_t abortMark() const = 0;

    // From now on only the calling thread may use this transport.
    void claim() { owner_ = std::this_thread::get_id(); }
    // Anyone may use it again (its owner is ending).
    void release() { owner_ = std::thread::id(); }

  protected:
    // Aborts a debug build when called off the owning thread.
    void checkOwner() const {
#ifndef NDEBUG
        checkOwnerNow();
#endif
    }

  private:
    void checkOwnerNow() const;

    std::atomic<std::thread::id> owner_{};
};

}  // namespace ventaro::plat

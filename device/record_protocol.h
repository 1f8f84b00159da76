// The receiving side of a records download, as a session fed bytes and the time.
//
// Principles of operation:
// - A RecordsSession never reads, writes, sleeps or looks at a clock. Its driver hands it what
//   the port delivered (feed), in any chunking, and the time whenever its deadline has come
//   (tick). Each call returns a RecordsStep: input to drop, the bytes to write, then what to
//   show and store, in that order. deadline() says when the driver must tick next and wanted()
//   how many bytes it may read before then; done() and end() say whether and how it ended.
// - The session frames the blocks itself: a block ends at its 132nd byte, at once when its first
//   byte is EOT, or at its deadline with whatever came by then. Bytes fed count as arrived before
//   any deadline not yet ticked. What follows a whole block in one chunk begins the next.
// - The instrument waits for our answer after every block, so every timing is counted from our
//   last write: a block must be whole within kBlockTimeout of the answer that asked for it;
//   after a failed block the NAK follows a pause, and what comes meanwhile is dropped.
// - Two modes share one set of rules. Download answers the end of the transfer with ACK. Count
//   wants only the first blocks (the header and the first values) and breaks the transfer off
//   with 0x03 at its end, so the instrument keeps its memory exactly as it was.
//
// Two departures from the instrument's historic receiver: an empty read does not step the
// expected block number back, and a clean repeat of the block just accepted (its ACK was lost) is
// acknowledged without being stored or counted as an error.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/records_file.h"

namespace ventaro {

inline constexpr uint8_t kSoh = 0x01;
inline constexpr uint8_t kBreakIn = 0x03;
inline constexpr uint8_t kEot = 0x04;
inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kNak = 0x15;
// The request for the records, and the text of the instrument's reply to it.
inline constexpr uint8_t kRecordsRequest = 0x02;
inline constexpr char kRecordsReplyMarker[] = "NOW...";
inline constexpr size_t kRecordBlockSize = 132;
inline constexpr size_t kRecordPayloadAt = 3;

// After the break-in, before the instrument is probed: whatever it was sending has stopped.
inline constexpr std::chrono::milliseconds kRecordsSettleTime{1250};
// A whole block, counted from the answer that asked for it: 1.1 s of line time at 1200 baud.
inline constexpr std::chrono::milliseconds kBlockTimeout{1300};
// Before asking again after nothing came, and after a damaged block.
inline constexpr std::chrono::milliseconds kEmptyReadPause{500};
inline constexpr std::chrono::milliseconds kPacketErrorPause{250};
// After breaking off a transfer: long enough for the rest of a block at 9600 baud.
inline constexpr std::chrono::milliseconds kBlockTailTime{250};

enum class BlockVerdict {
    Accept,         // the block expected next, whole and sound
    Repeat,         // the block just accepted, whole and sound again
    Mismatch,       // sound complement, but not the number expected (nor a clean repeat)
    BadComplement,  // byte 2 is not the ones' complement of byte 1
    BadChecksum,
    Short,  // not exactly 132 bytes; checks needing the missing bytes fail
    NotSoh,
    Eot,
    Empty,  // nothing within the time-out
};

// Judges one block's bytes. lastBlock is the number of the last accepted block, anyAccepted
// whether there was one (before it, a block numbered like lastBlock is no repeat).
BlockVerdict judgeBlock(std::span<const uint8_t> bytes, uint8_t lastBlock, bool anyAccepted);

enum class RecordsMode {
    Download,  // every block, to EOT
    Count,     // through the first block of values, then break off
};

enum class RecordsEnd {
    Running,
    Received,   // EOT came
    Enough,     // a count has the blocks it wants
    GaveUp,     // too many failures in a row
    Cancelled,  // cancel() was called
};

struct RecordsEvent {
    enum class Kind {
        Beep,
        Show,    // text for the terminal, shown at once
        Store,   // an accepted block's payload under its ordinal (1 for the first)
        Status,  // the progress text is due: statusText(..., errors) with the records so far
        Heard,   // bytes that came while settling, terminal text like any other
    };
    Kind kind = Kind::Beep;
    std::string text;  // Show, Heard
    uint32_t ordinal = 0;
    uint32_t errors = 0;  // Status
    std::array<uint8_t, kRecordPayloadSize> payload{};

    bool operator==(const RecordsEvent&) const = default;
};

struct RecordsStep {
    bool discardInput = false;   // drop whatever has come and not been read, before writing
    std::vector<uint8_t> write;  // to send, one byte after the other
    std::vector<RecordsEvent> events;
};

class RecordsSession {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    enum class Phase {
        Idle,       // made, nothing sent
        Settling,   // the break-in sent; waiting for the line to fall quiet
        Probing,    // settled: the driver probes the instrument, then calls start()
        Receiving,  // a block is due by the deadline
        Pausing,    // a NAK is due at the deadline; what comes meanwhile is dropped
        Draining,   // broken off: the tail of a block under way is dropped until the deadline
        Done,
    };

    explicit RecordsSession(RecordsMode mode = RecordsMode::Download) : mode_(mode) {}

    // The download's opening: the break-in, then kRecordsSettleTime before the probe.
    RecordsStep settle(TimePoint now);
    // The instrument has answered the request: the first NAK, on a clean line.
    RecordsStep start(TimePoint now);
    RecordsStep feed(std::span<const uint8_t> bytes, TimePoint now);
    // Does nothing before the deadline.
    RecordsStep tick(TimePoint now);
    // Stop (or a failed write): the instrument is told to end its transfer and the tail of a
    // block under way is let pass. `leaving`: the program is ending and cannot wait for the
    // tail; a download then sends nothing at all.
    RecordsStep cancel(TimePoint now, bool leaving = false);

    Phase phase() const { return phase_; }
    bool done() const { return phase_ == Phase::Done; }
    RecordsEnd end() const { return end_; }
    // When tick() is due; none while probing and once done.
    std::optional<TimePoint> deadline() const;
    // How many bytes to read at most before feeding them: a block's first byte alone, since it
    // may be an EOT that nothing follows, then the rest of the block.
    size_t wanted() const;
    // Something came while settling: the instrument was busy.
    bool heard() const { return heard_; }

    uint8_t lastBlock() const { return lastBlock_; }
    uint32_t blockCount() const { return blockCount_; }
    uint32_t errorCount() const { return errorCount_; }

  private:
    void judge(TimePoint now, RecordsStep& step);
    void onEmpty(TimePoint now, RecordsStep& step);
    void onPacketError(BlockVerdict verdict, TimePoint now, RecordsStep& step);
    void onAccept(TimePoint now, RecordsStep& step);
    void onEot(TimePoint now, RecordsStep& step);
    // Counts a failure; true (and the transfer ended) when it is one too many.
    bool countError(uint32_t limit, TimePoint now, RecordsStep& step);
    void awaitBlock(TimePoint now);
    void pause(std::chrono::milliseconds span, TimePoint now);
    void breakOff(std::chrono::milliseconds tail, RecordsEnd end, TimePoint now, RecordsStep& step);
    void finish(RecordsEnd end);

    RecordsMode mode_;
    Phase phase_ = Phase::Idle;
    RecordsEnd end_ = RecordsEnd::Running;
    TimePoint deadline_{};
    std::vector<uint8_t> frame_;
    bool heard_ = false;
    uint8_t lastBlock_ = 0;
    uint32_t blockCount_ = 0;
    uint32_t errorCount_ = 0;
};

// "Record: %u of %u  Errors: %d", the progress text of a running download.
std::string statusText(int recordCount, int recordsExpected, uint32_t errorCount);
// "RECORDS RECEIVED: %u of %u\r\n", shown when the download has ended.
std::string receivedText(int recordCount, int recordsExpected);

}  // namespace ventaro

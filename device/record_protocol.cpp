/*
 * Receives records in numbered blocks. judgeBlock classifies one frame. RecordsSession is a state
 * machine driven by settle, start, feed, tick and cancel; each call returns a RecordsStep holding
 * bytes to write, events to report, and whether to discard pending input. The caller writes the
 * bytes, handles the events, reads up to wanted() bytes, and calls tick once deadline() has
 * passed. Each block moves through Receiving and, on failure, Pausing; a break-off leads through
 * Draining to Done, with end_ recording why. Count mode stops after a fixed number of blocks.
 */
#include "device/record_protocol.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace ventaro {

namespace {

// Block layout: SOH or EOT first, then the block number, its complement, the payload from
// kRecordPayloadAt, and one checksum byte right after the payload.
constexpr size_t kNumberAt = 1;
constexpr size_t kComplementAt = 2;
constexpr size_t kChecksumAt = kRecordPayloadAt + kRecordPayloadSize;
// Failures in a row that are still retried: one more gives up.
constexpr uint32_t kEmptyReadLimit = 9;
// The error run is shared by both kinds of failure. With this limit the eleventh packet error in a
// row gives up; with the empty-read limit, the tenth empty read does.
constexpr uint32_t kPacketErrorLimit = 10;
// A count reads the header, the widths, four label blocks and the first block of values: the
// header gives the count, the first values show whether a full memory dropped its oldest.
constexpr uint32_t kCountedBlocks = 7;

// The count snprintf returns is clamped, so an error gives an empty string and output too long for
// the buffer keeps only its first size-1 characters.
std::string format(const char* format, auto... args) {
    std::array<char, kRecordTextSize> text{};
    const int n = std::snprintf(text.data(), text.size(), format, args...);
    return std::string(text.data(), static_cast<size_t>(std::clamp(n, 0, int(text.size()) - 1)));
}

RecordsEvent makeEvent(RecordsEvent::Kind kind, std::string text = {}) {
    RecordsEvent event;
    event.kind = kind;
    event.text = std::move(text);
    return event;
}

RecordsEvent statusEvent(uint32_t errors) {
    RecordsEvent event = makeEvent(RecordsEvent::Kind::Status);
    event.errors = errors;
    return event;
}

// Sums only the payload bytes, modulo 256, and compares the sum with the byte after them. Callers
// must make sure the block reaches kChecksumAt.
bool checksumHolds(std::span<const uint8_t> block) {
    uint8_t sum = 0;
    for (size_t i = kRecordPayloadAt; i < kChecksumAt; ++i) {
        sum = static_cast<uint8_t>(sum + block[i]);
    }
    return sum == block[kChecksumAt];
}

// A read that is not the block expected next: the number check has already failed, so any
// other fault still reads as the mismatch it first was.
BlockVerdict judgeRepeat(std::span<const uint8_t> bytes) {
    // Only a complete block with a valid checksum counts as a repeat.
    const bool whole = bytes.size() == kRecordBlockSize;
    return whole && checksumHolds(bytes) ? BlockVerdict::Repeat : BlockVerdict::Mismatch;
}

}  // namespace

// Checks run in a fixed order and the first failure decides: empty, EOT, not SOH, too short for
// the complement, bad complement, wrong number, too short for the checksum, bad checksum, then
// wrong length.
BlockVerdict judgeBlock(std::span<const uint8_t> bytes, uint8_t lastBlock, bool anyAccepted) {
    if (bytes.empty()) {
        return BlockVerdict::Empty;
    }
    if (bytes[0] == kEot) {
        return BlockVerdict::Eot;
    }
    if (bytes[0] != kSoh) {
        return BlockVerdict::NotSoh;
    }
    if (bytes.size() <= kComplementAt) {
        return BlockVerdict::Short;
    }
    const uint8_t number = bytes[kNumberAt];
    // The complement is 0xFF minus the number; for block 3 that is 252.
    if (bytes[kComplementAt] != static_cast<uint8_t>(0xFF - number)) {
        return BlockVerdict::BadComplement;
    }
    // The expected number wraps, so after block 255 it is 0. Before any block has been accepted, a
    // number equal to lastBlock is a plain mismatch, never a repeat.
    if (number != static_cast<uint8_t>(lastBlock + 1)) {
        return anyAccepted && number == lastBlock ? judgeRepeat(bytes) : BlockVerdict::Mismatch;
    }
    // The checksum is checked before the length, but cannot be without its bytes.
    if (bytes.size() <= kChecksumAt) {
        return BlockVerdict::Short;
    }
    if (!checksumHolds(bytes)) {
        return BlockVerdict::BadChecksum;
    }
    return bytes.size() == kRecordBlockSize ? BlockVerdict::Accept : BlockVerdict::Short;
}

// Works only from Idle: it sends a break-in and waits kRecordsSettleTime. In any other phase it
// returns an empty step.
RecordsStep RecordsSession::settle(TimePoint now) {
    RecordsStep step;
    if (phase_ == Phase::Idle) {
        step.write.push_back(kBreakIn);
        phase_ = Phase::Settling;
        deadline_ = now + kRecordsSettleTime;
    }
    return step;
}

// In any phase from Receiving on it returns an empty step, so a second start does nothing.
RecordsStep RecordsSession::start(TimePoint now) {
    RecordsStep step;
    if (phase_ == Phase::Idle || phase_ == Phase::Settling || phase_ == Phase::Probing) {
        // The tail of the request's reply must not pass for the first block.
        step.discardInput = true;
        // The NAK asks for a block, and awaitBlock starts that block's timeout.
        step.write.push_back(kNak);
        awaitBlock(now);
    }
    return step;
}

// While Settling, incoming bytes only set heard_ and become a Heard event. While Receiving, they
// are cut into frames of at most one block, and each frame is judged once it is full or starts
// with EOT. Leftover bytes go on only if the judgement put the session back into Receiving.
RecordsStep RecordsSession::feed(std::span<const uint8_t> bytes, TimePoint now) {
    RecordsStep step;
    if (phase_ == Phase::Settling && !bytes.empty()) {
        heard_ = true;
        step.events.push_back(
            makeEvent(RecordsEvent::Kind::Heard, std::string(bytes.begin(), bytes.end())));
        return step;
    }
    // Anything else that is not a block (a pause, a drain, the end) is dropped.
    while (!bytes.empty() && phase_ == Phase::Receiving) {
        const size_t take = std::min(bytes.size(), kRecordBlockSize - frame_.size());
        frame_.insert(frame_.end(), bytes.begin(), bytes.begin() + ptrdiff_t(take));
        bytes = bytes.subspan(take);
        // An EOT frame is judged straight away instead of waiting for a full block.
        if (frame_.size() == kRecordBlockSize || frame_.front() == kEot) {
            judge(now, step);
        }
    }
    return step;
}

// Does nothing before the deadline, and nothing at all in a phase that has no deadline.
RecordsStep RecordsSession::tick(TimePoint now) {
    RecordsStep step;
    const std::optional<TimePoint> due = deadline();
    if (!due || now < *due) {
        return step;
    }
    switch (phase_) {
        case Phase::Settling:
            // Probing has no deadline, so the session waits there until start is called.
            phase_ = Phase::Probing;
            break;
        case Phase::Receiving:
            judge(now, step);  // whatever came is all there is
            break;
        case Phase::Pausing:
            // Whatever is left of a failed block would misalign the next: ask on a clean line.
            step.discardInput = true;
            step.write.push_back(kNak);
            awaitBlock(now);
            break;
        case Phase::Draining:
            // At the end of the drain, whatever came in after the break-in is thrown away and the
            // session ends.
            step.discardInput = true;
            phase_ = Phase::Done;
            break;
        default:
            break;
    }
    return step;
}

// Outside a transfer, or when leaving during a Download, the session just finishes as Cancelled
// and writes nothing. During a transfer it breaks in and drains for kBlockTailTime; when leaving
// it drains for no time and is marked Done at once.
RecordsStep RecordsSession::cancel(TimePoint now, bool leaving) {
    RecordsStep step;
    const bool transferring = phase_ == Phase::Receiving || phase_ == Phase::Pausing;
    if (phase_ == Phase::Done || phase_ == Phase::Draining) {
        if (leaving) {
            phase_ = Phase::Done;
        }
        return step;
    }
    if (!transferring || (leaving && mode_ == RecordsMode::Download)) {
        finish(RecordsEnd::Cancelled);
        return step;
    }
    breakOff(leaving ? std::chrono::milliseconds(0) : kBlockTailTime, RecordsEnd::Cancelled, now,
             step);
    if (leaving) {
        phase_ = Phase::Done;
    }
    return step;
}

// Idle, Probing and Done have no deadline, so tick ignores them and wanted() returns 0 for them.
std::optional<RecordsSession::TimePoint> RecordsSession::deadline() const {
    if (phase_ == Phase::Idle || phase_ == Phase::Probing || phase_ == Phase::Done) {
        return std::nullopt;
    }
    return deadline_;
}

// On an empty frame it asks for one byte, so an EOT arrives as a frame of its own; after that it
// asks for the rest of the block. Settling, Pausing and Draining ask for a whole block.
size_t RecordsSession::wanted() const {
    if (phase_ == Phase::Receiving) {
        return frame_.empty() ? 1 : kRecordBlockSize - frame_.size();
    }
    return deadline() ? kRecordBlockSize : 0;
}

// frame_ is cleared after every verdict. A Repeat sends the ACK again without counting a block or
// an error.
void RecordsSession::judge(TimePoint now, RecordsStep& step) {
    const BlockVerdict verdict = judgeBlock(frame_, lastBlock_, blockCount_ > 0);
    switch (verdict) {
        case BlockVerdict::Empty:
            onEmpty(now, step);
            break;
        case BlockVerdict::Eot:
            onEot(now, step);
            break;
        case BlockVerdict::Accept:
            onAccept(now, step);
            break;
        case BlockVerdict::Repeat:
            // Its ACK went astray: the instrument only needs that ACK again.
            step.write.push_back(kAck);
            step.events.push_back(statusEvent(errorCount_));
            awaitBlock(now);
            break;
        default:
            onPacketError(verdict, now, step);
            break;
    }
    frame_.clear();
}

void RecordsSession::onEmpty(TimePoint now, RecordsStep& step) {
    step.events.push_back(makeEvent(RecordsEvent::Kind::Beep));
    step.events.push_back(makeEvent(RecordsEvent::Kind::Show,
                                    format("Not enough characters... %d %d %d\r\n", int(lastBlock_),
                                           static_cast<int>(blockCount_), 0)));
    step.events.push_back(makeEvent(RecordsEvent::Kind::Show, "Clear buffer and retry.\r\n"));
    // Below the limit, the session pauses kEmptyReadPause, and tick then sends a NAK on a cleared
    // line.
    if (!countError(kEmptyReadLimit, now, step)) {
        step.events.push_back(statusEvent(errorCount_));
        pause(kEmptyReadPause, now);
    }
}

void RecordsSession::onPacketError(BlockVerdict verdict, TimePoint now, RecordsStep& step) {
    // Only a mismatch prints a message: the last accepted number, the received number, and how
    // many bytes came.
    if (verdict == BlockVerdict::Mismatch) {
        step.events.push_back(
            makeEvent(RecordsEvent::Kind::Show,
                      format("Packet Error... Block count mismatch %d %d %d\r\n", int(lastBlock_),
                             int(frame_[kNumberAt]), static_cast<int>(frame_.size()))));
    }
    step.events.push_back(makeEvent(RecordsEvent::Kind::Beep));
    if (!countError(kPacketErrorLimit, now, step)) {
        step.events.push_back(statusEvent(errorCount_));
        pause(kPacketErrorPause, now);
    }
}

void RecordsSession::onAccept(TimePoint now, RecordsStep& step) {
    lastBlock_ = frame_[kNumberAt];
    ++blockCount_;
    // Accepting a block resets the error run, so the limits count only failures in a row.
    errorCount_ = 0;
    RecordsEvent store = makeEvent(RecordsEvent::Kind::Store);
    store.ordinal = blockCount_;
    std::copy_n(frame_.begin() + kRecordPayloadAt, kRecordPayloadSize, store.payload.begin());
    step.events.push_back(std::move(store));
    step.events.push_back(
        makeEvent(RecordsEvent::Kind::Show, format("BLOCK %d\r\n", static_cast<int>(blockCount_))));
    step.events.push_back(statusEvent(errorCount_));
    // In Count mode, the seventh accepted block ends the session as Enough instead of being
    // acknowledged.
    if (mode_ == RecordsMode::Count && blockCount_ >= kCountedBlocks) {
        // The instrument waits for our answer: nothing of another block is under way.
        breakOff(std::chrono::milliseconds(0), RecordsEnd::Enough, now, step);
        return;
    }
    step.write.push_back(kAck);
    awaitBlock(now);
}

// A Download acknowledges the EOT and finishes at once. Count mode breaks in and drains with no
// tail instead, but still ends as Received.
void RecordsSession::onEot(TimePoint now, RecordsStep& step) {
    step.events.push_back(statusEvent(errorCount_));
    if (mode_ == RecordsMode::Count) {
        breakOff(std::chrono::milliseconds(0), RecordsEnd::Received, now, step);
        return;
    }
    step.events.push_back(makeEvent(RecordsEvent::Kind::Beep));
    step.write.push_back(kAck);
    finish(RecordsEnd::Received);
}

// Returns true once the session has ended. With limit 9, errors 1 to 9 return false and the tenth
// ends the session: Count mode breaks off with a tail to drain, while a Download sends a break-in
// and an ACK and finishes as GaveUp.
bool RecordsSession::countError(uint32_t limit, TimePoint now, RecordsStep& step) {
    ++errorCount_;
    if (errorCount_ <= limit) {
        return false;
    }
    if (mode_ == RecordsMode::Count) {
        breakOff(kBlockTailTime, RecordsEnd::GaveUp, now, step);
        return true;
    }
    step.events.push_back(makeEvent(RecordsEvent::Kind::Beep));
    step.write.push_back(kBreakIn);
    step.write.push_back(kAck);
    finish(RecordsEnd::GaveUp);
    return true;
}

// Each block wait starts with an empty frame and a fresh kBlockTimeout.
void RecordsSession::awaitBlock(TimePoint now) {
    phase_ = Phase::Receiving;
    frame_.clear();
    deadline_ = now + kBlockTimeout;
}

void RecordsSession::pause(std::chrono::milliseconds span, TimePoint now) {
    phase_ = Phase::Pausing;
    deadline_ = now + span;
}

// end_ is set here already; the Draining case in tick ends the session once now plus tail has
// passed.
void RecordsSession::breakOff(std::chrono::milliseconds tail, RecordsEnd end, TimePoint now,
                              RecordsStep& step) {
    step.write.push_back(kBreakIn);
    end_ = end;
    phase_ = Phase::Draining;
    deadline_ = now + tail;
}

// Clears the frame, so nothing partly read survives into Done.
void RecordsSession::finish(RecordsEnd end) {
    end_ = end;
    phase_ = Phase::Done;
    frame_.clear();
}

// Built through the fixed-size buffer of format, so output too long for it is cut.
std::string statusText(int recordCount, int recordsExpected, uint32_t errorCount) {
    return format("Record: %u of %u  Errors: %d", static_cast<unsigned>(recordCount),
                  static_cast<unsigned>(recordsExpected), static_cast<int>(errorCount));
}

std::string receivedText(int recordCount, int recordsExpected) {
    return format("RECORDS RECEIVED: %u of %u\r\n", static_cast<unsigned>(recordCount),
                  static_cast<unsigned>(recordsExpected));
}

}  // namespace ventaro

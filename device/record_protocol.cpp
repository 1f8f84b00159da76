#include "device/record_protocol.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace ventaro {

namespace {

constexpr size_t kNumberAt = 1;
constexpr size_t kComplementAt = 2;
constexpr size_t kChecksumAt = kRecordPayloadAt + kRecordPayloadSize;
// Failures in a row that are still retried: one more gives up.
constexpr uint32_t kEmptyReadLimit = 9;
constexpr uint32_t kPacketErrorLimit = 10;

std::string format(const char* format, auto... args) {
    std::array<char, kRecordTextSize> text{};
    const int n = std::snprintf(text.data(), text.size(), format, args...);
    return std::string(text.data(), static_cast<size_t>(std::clamp(n, 0, int(text.size()) - 1)));
}

Action makeAction(ActionKind kind, int value = 0, std::string text = {}) {
    return Action{kind, value, std::move(text)};
}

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
    const bool whole = bytes.size() == kRecordBlockSize;
    return whole && checksumHolds(bytes) ? BlockVerdict::Repeat : BlockVerdict::Mismatch;
}

}  // namespace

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
    if (bytes[kComplementAt] != static_cast<uint8_t>(0xFF - number)) {
        return BlockVerdict::BadComplement;
    }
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

Step RecordReceiver::onRead(std::span<const uint8_t> bytes) {
    Step step;
    if (state_ != ReceiverState::Receiving) {
        step.end = state_ == ReceiverState::GotEot ? StepEnd::Eot : StepEnd::GiveUp;
        return step;
    }
    step.verdict = judgeBlock(bytes, lastBlock_, blockCount_ > 0);
    switch (step.verdict) {
        case BlockVerdict::Empty:
            onEmpty(step);
            break;
        case BlockVerdict::Eot:
            state_ = ReceiverState::GotEot;
            step.end = StepEnd::Eot;
            step.actions.push_back(makeAction(ActionKind::ShowStatus));
            break;
        case BlockVerdict::Accept:
            onAccept(step, bytes);
            break;
        case BlockVerdict::Repeat:
            // Its ACK went astray: the instrument only needs that ACK again.
            step.actions.push_back(makeAction(ActionKind::Send, kAck));
            step.actions.push_back(makeAction(ActionKind::ShowStatus));
            break;
        default:
            onPacketError(step, bytes);
            break;
    }
    return step;
}

bool RecordReceiver::accepts(std::span<const uint8_t> bytes) const {
    return state_ == ReceiverState::Receiving &&
           judgeBlock(bytes, lastBlock_, blockCount_ > 0) == BlockVerdict::Accept;
}

void RecordReceiver::onEmpty(Step& step) {
    step.actions.push_back(makeAction(ActionKind::Beep));
    step.actions.push_back(makeAction(ActionKind::Show, 0,
                                      format("Not enough characters... %d %d %d\r\n",
                                             int(lastBlock_), static_cast<int>(blockCount_), 0)));
    step.actions.push_back(makeAction(ActionKind::Show, 0, "Clear buffer and retry.\r\n"));
    step.actions.push_back(makeAction(ActionKind::ClearErrors));
    if (countError(step, kEmptyReadLimit)) {
        return;
    }
    step.actions.push_back(makeAction(ActionKind::ClearErrors));
    step.actions.push_back(makeAction(ActionKind::Wait, kEmptyReadWaitMs));
    step.actions.push_back(makeAction(ActionKind::Send, kNak));
    step.actions.push_back(makeAction(ActionKind::ShowStatus));
}

void RecordReceiver::onPacketError(Step& step, std::span<const uint8_t> bytes) {
    if (step.verdict == BlockVerdict::Mismatch) {
        step.actions.push_back(
            makeAction(ActionKind::Show, 0,
                       format("Packet Error... Block count mismatch %d %d %d\r\n", int(lastBlock_),
                              int(bytes[kNumberAt]), static_cast<int>(bytes.size()))));
    }
    step.actions.push_back(makeAction(ActionKind::Beep));
    if (countError(step, kPacketErrorLimit)) {
        return;
    }
    step.actions.push_back(makeAction(ActionKind::Wait, kPacketErrorWaitMs));
    step.actions.push_back(makeAction(ActionKind::Send, kNak));
    step.actions.push_back(makeAction(ActionKind::ShowStatus));
}

void RecordReceiver::onAccept(Step& step, std::span<const uint8_t> bytes) {
    lastBlock_ = bytes[kNumberAt];
    previousBlock_ = static_cast<uint8_t>(lastBlock_ - 1);
    ++blockCount_;
    errorCount_ = 0;
    step.ordinal = blockCount_;
    std::copy_n(bytes.begin() + kRecordPayloadAt, kRecordPayloadSize, step.payload.begin());
    step.actions.push_back(makeAction(ActionKind::Store));
    step.actions.push_back(
        makeAction(ActionKind::Show, 0, format("BLOCK %d\r\n", static_cast<int>(blockCount_))));
    step.actions.push_back(makeAction(ActionKind::Yield));
    step.actions.push_back(makeAction(ActionKind::Send, kAck));
    step.actions.push_back(makeAction(ActionKind::Yield));
    step.actions.push_back(makeAction(ActionKind::ShowStatus));
}

bool RecordReceiver::countError(Step& step, uint32_t limit) {
    ++errorCount_;
    if (errorCount_ <= limit) {
        return false;
    }
    step.actions.push_back(makeAction(ActionKind::Send, kBreakIn));
    state_ = ReceiverState::GaveUp;
    step.end = StepEnd::GiveUp;
    return true;
}

std::string statusText(int recordCount, int recordsExpected, uint32_t errorCount) {
    return format("Record: %u of %u  Errors: %d", static_cast<unsigned>(recordCount),
                  static_cast<unsigned>(recordsExpected), static_cast<int>(errorCount));
}

std::string receivedText(int recordCount, int recordsExpected) {
    return format("RECORDS RECEIVED: %u of %u\r\n", static_cast<unsigned>(recordCount),
                  static_cast<unsigned>(recordsExpected));
}

}  // namespace ventaro

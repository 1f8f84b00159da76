/*
 * Simulates the instrument at the far end of a serial line, driven by a test through receive, tick
 * and takeDue with explicit time points. Each incoming byte goes to handleByte, which either feeds
 * the running state (program upload, exit question, time entry, records transfer) or passes the
 * byte to handleCommand. Every answer becomes a time-stamped chunk in one ordered schedule, which
 * takeDue hands out in byte-limited pieces so a caller can pace it. The records transfer sends
 * numbered blocks on NAK and ACK, applies each configured fault once through fired_, and counts
 * what crossed the line in stats_.
 */
#include "sim/instrument.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace brenvix {

namespace {

constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kEot = 0x04;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kBreak = 0x03;

// Bytes that are neither SOH nor EOT, so a receiver must take them as junk, not as a frame.
constexpr uint8_t kNoise[] = {0x7E, 0x2A, 0xE5};

// Busy output emits a line at least this often; advanceTime lengthens the period at low line
// rates.
constexpr auto kBusyPeriod = std::chrono::milliseconds(100);
// A data line is about 36 characters; with room for it the busy output never piles up behind
// the pacing at low line rates.
constexpr int kBusyLineChars = 40;

}  // namespace

// A value outside the enumerators yields "?".
const char* faultName(Fault f) {
    switch (f) {
        case Fault::None:
            return "None";
        case Fault::Drop:
            return "Drop";
        case Fault::BadChecksum:
            return "BadChecksum";
        case Fault::BadComplement:
            return "BadComplement";
        case Fault::WrongNumber:
            return "WrongNumber";
        case Fault::Duplicate:
            return "Duplicate";
        case Fault::Short:
            return "Short";
        case Fault::Noise:
            return "Noise";
        case Fault::Stall:
            return "Stall";
        case Fault::EarlyEot:
            return "EarlyEot";
        case Fault::LostAck:
            return "LostAck";
    }
    return "?";
}

Instrument::Instrument(SimConfig cfg)
    : cfg_(std::move(cfg)), busyRng_(cfg_.seed), operateRng_(cfg_.seed * 2654435761u + 1) {
    // An empty program or ASCII program is replaced by a default generated from the seed.
    if (cfg_.program.empty()) {
        cfg_.program = defaultProgram(cfg_.seed);
    }
    if (cfg_.asciiProgram.empty()) {
        cfg_.asciiProgram = defaultAsciiProgram(cfg_.seed);
    }
    operate_ = cfg_.operateMode;
    // recordsMade_ counts every record ever generated, so records added later continue the
    // sequence instead of repeating the first ones.
    recordsMade_ = recordsHeld();
    if (cfg_.ringRecords > 0) {
        addRecords(0);  // a ring smaller than the configured records keeps their newest
    }
}

int Instrument::recordsHeld() const {
    // Counts whole records only; a fieldsPerRecord of zero or less counts as one field. Example:
    // 10 values with 4 fields give 2 records, and the two extra values are not counted.
    const size_t fields = static_cast<size_t>(std::max<int16_t>(1, cfg_.records.fieldsPerRecord));
    return static_cast<int>(cfg_.records.values.size() / fields);
}

void Instrument::addRecords(int count) {
    RecordsSet& r = cfg_.records;
    const int fields = std::max<int>(1, r.fieldsPerRecord);
    if (count > 0) {
        const std::vector<float> more = demoRecordValues(fields, recordsMade_, count);
        r.values.insert(r.values.end(), more.begin(), more.end());
        recordsMade_ += count;
    }
    // The cap keeps totalValues within int16: with 4 fields, at most 32767 / 4 = 8191 records. A
    // ring size lowers the cap further. With ringRecords 100 and 120 held, the first 20 records
    // (80 values) are erased, so the oldest go first.
    int room = std::numeric_limits<int16_t>::max() / fields;
    if (cfg_.ringRecords > 0) {
        room = std::min(room, cfg_.ringRecords);
    }
    if (const int held = recordsHeld(); held > room) {
        r.values.erase(r.values.begin(),
                       r.values.begin() + static_cast<std::ptrdiff_t>(held - room) * fields);
    }
    r.totalValues = static_cast<int16_t>(r.values.size());
}

// A second call does nothing. Busy output is due at once; operate output is due one interval
// later.
void Instrument::start(TimePoint now) {
    if (started_) {
        return;
    }
    started_ = true;
    if (cfg_.busy) {
        nextBusy_ = now;
    }
    if (operate_ && cfg_.operateIntervalMs > 0) {
        nextOperate_ = now + std::chrono::milliseconds(cfg_.operateIntervalMs);
    }
}

// Time advances before each byte, so the lines and timeouts due by then are settled before the
// byte is interpreted.
void Instrument::receive(std::span<const uint8_t> bytes, TimePoint now) {
    for (uint8_t b : bytes) {
        advanceTime(now);
        handleByte(b, now);
    }
}

void Instrument::tick(TimePoint now) {
    advanceTime(now);
}

// Injected chunks are never removed by dropScheduled, which drops only transfer chunks.
void Instrument::inject(std::span<const uint8_t> bytes, TimePoint now) {
    schedule(now, std::vector<uint8_t>(bytes.begin(), bytes.end()), Tag::Injected);
}

void Instrument::advanceTime(TimePoint now) {
    // An upload ends after kProgramSilence with no byte; the bytes stored so far stay as the
    // program.
    if (state_ == State::ReceivingProgram && now - lastProgramByte_ >= kProgramSilence) {
        state_ = State::Idle;
    }
    if (nextBusy_) {
        auto period = std::chrono::duration_cast<Clock::duration>(kBusyPeriod);
        // Example: at 1200 baud one busy line takes 40 * 10 * 1000000 / 1200 = 333333 us, and
        // adding 20 ms gives about 353 ms, above the 100 ms floor. At 9600 baud the sum is about
        // 62 ms, so 100 ms holds.
        if (cfg_.baud > 0) {
            const auto lineTime = std::chrono::microseconds(static_cast<int64_t>(kBusyLineChars) *
                                                            10 * 1000000 / cfg_.baud);
            period = std::max(period, std::chrono::duration_cast<Clock::duration>(
                                          lineTime + std::chrono::milliseconds(20)));
        }
        // After a long gap (a test that did not tick for a while) restart the rhythm instead
        // of flooding the line with every line that was missed.
        if (now - *nextBusy_ > 10 * period) {
            nextBusy_ = now;
        }
        // Each missed period up to now gets its own line, scheduled at its due time rather than at
        // now, so pacing keeps the rhythm.
        while (*nextBusy_ <= now) {
            schedule(
                *nextBusy_,
                [&] {
                    const std::string s = dataLine(busySeq_++, busyRng_);
                    return std::vector<uint8_t>(s.begin(), s.end());
                }(),
                Tag::Unsolicited);
            *nextBusy_ += period;
        }
    }
    if (nextOperate_) {
        const auto period = std::chrono::milliseconds(cfg_.operateIntervalMs);
        // Operate output uses the same catch-up rule as busy output, with the configured interval
        // as the period.
        if (now - *nextOperate_ > 10 * period) {
            nextOperate_ = now;
        }
        while (*nextOperate_ <= now) {
            const std::string s = dataLine(operateSeq_++, operateRng_);
            schedule(*nextOperate_, std::vector<uint8_t>(s.begin(), s.end()), Tag::Unsolicited);
            *nextOperate_ += period;
        }
    }
}

std::optional<Instrument::TimePoint> Instrument::nextOutputAt() const {
    if (schedule_.empty()) {
        return std::nullopt;
    }
    return schedule_.front().at;
}

// Counts the head chunk's unsent bytes, even when that chunk is not yet due.
size_t Instrument::firstChunkLeft() const {
    return schedule_.empty() ? 0 : schedule_.front().bytes.size() - schedule_.front().sent;
}

// Returns the earliest moment anything can change, either due output or a timer, and is empty when
// neither exists. A driver can sleep until then.
std::optional<Instrument::TimePoint> Instrument::nextEvent() const {
    std::optional<TimePoint> t = nextOutputAt();
    if (const auto timer = nextTimer(); timer && (!t || *timer < *t)) {
        t = timer;
    }
    return t;
}

std::optional<Instrument::TimePoint> Instrument::nextTimer() const {
    std::optional<TimePoint> t;
    auto consider = [&t](TimePoint c) {
        if (!t || c < *t) {
            t = c;
        }
    };
    if (nextBusy_) {
        consider(*nextBusy_);
    }
    if (nextOperate_) {
        consider(*nextOperate_);
    }
    if (state_ == State::ReceivingProgram) {
        consider(lastProgramByte_ + kProgramSilence);
    }
    return t;
}

// Takes at most max bytes, in schedule order. A chunk cut at the limit keeps its offset in sent
// and continues on the next call. A finished transfer chunk (a block or an EOT) records now in
// blockEnds. Example: max 50 with a due 132-byte block gives 50, then 50, then 32 bytes, and only
// the third call records the end.
size_t Instrument::takeDue(TimePoint now, size_t max, std::vector<uint8_t>* out) {
    size_t taken = 0;
    while (taken < max && !schedule_.empty() && schedule_.front().at <= now) {
        Chunk& c = schedule_.front();
        const size_t n = std::min(max - taken, c.bytes.size() - c.sent);
        out->insert(out->end(), c.bytes.begin() + static_cast<ptrdiff_t>(c.sent),
                    c.bytes.begin() + static_cast<ptrdiff_t>(c.sent + n));
        c.sent += n;
        taken += n;
        if (c.sent == c.bytes.size()) {
            if (c.tag == Tag::Transfer) {
                stats_.blockEnds.push_back(now);
            }
            schedule_.pop_front();
        }
    }
    return taken;
}

std::vector<uint8_t> Instrument::takeDue(TimePoint now) {
    std::vector<uint8_t> out;
    // With no byte limit, everything due by now is taken.
    takeDue(now, SIZE_MAX, &out);
    return out;
}

void Instrument::schedule(TimePoint at, std::vector<uint8_t> bytes, Tag tag) {
    if (bytes.empty()) {
        return;
    }
    // Keep the schedule in time order, equal times in the order they were made, and never slip
    // in front of a chunk that has started going out: its bytes must stay together.
    auto pos = schedule_.end();
    // Walks back from the end. With chunks at 10, 20 and 30 ms, a new 20 ms chunk goes after the
    // existing 20 ms one and before the 30 ms one. If the 30 ms chunk has started going out, the
    // new chunk goes after it instead, even though it is earlier.
    while (pos != schedule_.begin()) {
        auto prev = std::prev(pos);
        if (prev->at <= at || prev->sent > 0) {
            break;
        }
        pos = prev;
    }
    schedule_.insert(pos, Chunk{at, std::move(bytes), 0, tag});
}

void Instrument::dropScheduled(Tag tag) {
    // A chunk already half on the line finishes: the wire cannot take back what it carried.
    std::erase_if(schedule_, [tag](const Chunk& c) { return c.tag == tag && c.sent == 0; });
}

void Instrument::reply(TimePoint now, const std::string& text) {
    replyBytes(now, std::vector<uint8_t>(text.begin(), text.end()));
}

void Instrument::replyBytes(TimePoint now, std::vector<uint8_t> bytes) {
    // Every reply waits replyDelayMs after the byte that caused it.
    schedule(now + std::chrono::milliseconds(cfg_.replyDelayMs), std::move(bytes), Tag::Reply);
}

uint16_t Instrument::programChecksum() const {
    // Once an upload has begun, the stored bytes count even if none arrived. The sum wraps at 16
    // bits: 0xFF and 0x02 give 0x0101.
    const std::vector<uint8_t>& p = haveStored_ ? stored_ : cfg_.program;
    uint32_t sum = 0;
    for (uint8_t b : p) {
        sum += b;
    }
    return static_cast<uint16_t>(sum & 0xFFFF);
}

void Instrument::handleByte(uint8_t b, TimePoint now) {
    switch (state_) {
        case State::ReceivingProgram:
            // A break ends the upload at once; every other byte, control bytes included, is
            // stored.
            if (b == kBreak) {
                state_ = State::Idle;
            } else {
                stored_.push_back(b);
                lastProgramByte_ = now;
            }
            return;
        case State::RecordsSending:
        case State::RecordsEot:
            handleTransferByte(b, now);
            return;
        case State::RecordsArmed:
            // Only NAK, ACK and break keep an armed transfer; any other byte disarms it and is
            // then handled as a command.
            if (b == kNak || b == kAck || b == kBreak) {
                handleTransferByte(b, now);
                return;
            }
            // Asked for the records but never started: any other command wins.
            state_ = State::Idle;
            break;
        case State::ExitQuestion:
            state_ = State::Idle;
            // Y ends operate mode and its periodic lines. Any byte other than Y or N is handled as
            // a command.
            if (b == 'Y' || b == 'y') {
                operate_ = false;
                nextOperate_.reset();
                reply(now, "Y\r\nUSER PROGRAM EXITED.\r\n");
                return;
            }
            if (b == 'N' || b == 'n') {
                reply(now, "N\r\n");
                return;
            }
            break;
        case State::SettingTime:
            // At most 8 digits or colons are kept and echoed; further ones are dropped silently.
            // CR confirms with the typed text, and any other byte ends the entry and is handled as
            // a command.
            if ((b >= '0' && b <= '9') || b == ':') {
                if (timeEntry_.size() < 8) {
                    timeEntry_.push_back(static_cast<char>(b));
                    reply(now, std::string(1, static_cast<char>(b)));  // echo
                }
                return;
            }
            state_ = State::Idle;
            if (b == '\r') {
                reply(now, "\r\nTIME SET TO " + timeEntry_ + "\r\n");
                return;
            }
            break;
        case State::Idle:
            break;
    }
    handleCommand(b, now);
}

void Instrument::handleCommand(uint8_t b, TimePoint now) {
    // Scripted replies take precedence over every built-in answer, break included, and one is used
    // up for each matching byte received.
    auto scripted = cfg_.scriptedReplies.find(b);
    if (scripted != cfg_.scriptedReplies.end() && !scripted->second.empty()) {
        std::string text = scripted->second.front();
        scripted->second.erase(scripted->second.begin());
        if (!text.empty()) {
            reply(now, text);
        }
        return;
    }
    switch (b) {
        case kBreak:
            break;  // nothing to answer; whatever ran has been ended by the caller's state
        case 0x0F:
            operate_ = true;
            // Periodic operate lines begin only after start, and a timer that is already running
            // is left alone.
            if (started_ && cfg_.operateIntervalMs > 0 && !nextOperate_) {
                nextOperate_ = now + std::chrono::milliseconds(cfg_.operateIntervalMs);
            }
            reply(now, "OPERATING USER PROGRAM\r\n");
            break;
        case 0x18:
            if (operate_) {
                reply(now, "EXIT USER PROGRAM (Y/N) ? ");
                state_ = State::ExitQuestion;
            } else {
                reply(now, "NO USER PROGRAM RUNNING\r\n");
            }
            break;
        case 0x10:
            if (operate_) {
                reply(now, "PRESS ^X TO EXIT\r\n");
            } else {
                char buf[32];
                std::snprintf(buf, sizeof buf, "CHECKSUM: %04X\r\n",
                              static_cast<unsigned>(programChecksum()));
                reply(now, buf);
            }
            break;
        case 0x14:
            timeEntry_.clear();
            state_ = State::SettingTime;
            reply(now, "ENTER TIME HH:MM:SS ");
            break;
        case 0x16:
            reply(now, "BRENVIX FIRMWARE V2.07 (SIM)\r\n");
            break;
        case 0x05:
            cfg_.records.values.clear();
            cfg_.records.totalValues = 0;
            reply(now, "RECORDS ERASED\r\n");
            break;
        case 0x15:
            // The byte 0x15 is also NAK, so a plain sender arms the transfer and treats this byte
            // as the first NAK, which sends block 1.
            if (cfg_.plainXmodemSender) {
                armRecords(now);
                handleTransferByte(b, now);
            } else {
                replyBytes(now, cfg_.program);
            }
            break;
        case 0x01:
            replyBytes(now, cfg_.asciiProgram);
            break;
        case 0x04:
            reply(now, "READY NOW\r\n");
            // From here, haveStored_ makes the checksum use the uploaded bytes.
            stored_.clear();
            haveStored_ = true;
            lastProgramByte_ = now;
            state_ = State::ReceivingProgram;
            break;
        case 0x02:
            // recordsRequests_ counts only while a limit is set, because of short-circuit
            // evaluation. Example: with a limit of 1, the first request sees 0 < 1 and is
            // answered; the second sees 1 < 1 and is ignored.
            if (cfg_.answerRecordsRequest && (cfg_.recordsRequestsAnswered < 0 ||
                                              recordsRequests_++ < cfg_.recordsRequestsAnswered)) {
                reply(now, "SENDING RECORDS NOW...\r\n");
                armRecords(now);
            }
            break;
        default:
            break;  // typed characters and unknown commands get no answer
    }
}

void Instrument::armRecords(TimePoint) {
    // Payloads are fixed at the request, so records added later are not in this transfer; the
    // stats start over.
    payloads_ = recordPayloads(cfg_.records);
    ordinal_ = 1;
    currentSent_ = false;
    stats_ = TransferStats{};
    state_ = State::RecordsArmed;
}

void Instrument::handleTransferByte(uint8_t b, TimePoint now) {
    // A break discards unsent blocks and the EOT, but a chunk already partly on the line finishes.
    if (b == kBreak) {
        dropScheduled(Tag::Transfer);
        endTransfer();
        return;
    }
    if (b == kNak) {
        if (++stats_.naksReceived == 1) {
            stats_.firstNak = now;
        }
        ++stats_.wireChars;
        // A NAK after EOT asks for the EOT again. Otherwise it asks for the current block, which
        // is a resend if that block already went out.
        if (state_ == State::RecordsEot) {
            sendEot(now);
        } else {
            state_ = State::RecordsSending;
            sendCurrent(now);
        }
        return;
    }
    if (b != kAck) {
        return;  // line noise from the receiver's side: a sender ignores it
    }
    // The ACK is counted even when it has no effect.
    ++stats_.acksReceived;
    ++stats_.wireChars;
    stats_.lastAck = now;
    if (state_ == State::RecordsArmed) {
        return;  // an ACK before any block means nothing
    }
    // The ACK of the EOT ends the transfer. Records are added after the first completed download
    // only, once per instrument.
    if (state_ == State::RecordsEot) {
        endTransfer();
        if (cfg_.addAfterDownload > 0 && !addedAfterDownload_) {
            addedAfterDownload_ = true;
            addRecords(cfg_.addAfterDownload);
        }
        return;
    }
    // After a duplicate, ordinal_ already points to the next block, and this ACK sends it.
    if (!currentSent_) {
        sendCurrent(now);  // after a duplicate: the next block has not gone yet
        return;
    }
    const Fault f = pendingFault(ordinal_);
    // A LostAck fault is marked fired and the ACK is dropped. The receiver's next NAK resends the
    // same block, this time without the fault.
    if (f == Fault::LostAck) {
        fire(ordinal_);
        return;
    }
    if (f == Fault::Duplicate) {
        // The duplicate goes out at once. ordinal_ moves on while currentSent_ becomes false, so
        // the next ACK sends the following block instead of advancing again.
        fire(ordinal_);
        std::vector<uint8_t> again = block(ordinal_);
        stats_.wireChars += again.size();
        ++stats_.blocksSent;
        schedule(now, std::move(again), Tag::Transfer);
        ++ordinal_;
        currentSent_ = false;
        return;
    }
    ++ordinal_;
    sendCurrent(now);
}

std::vector<uint8_t> Instrument::block(int ordinal) const {
    std::vector<uint8_t> blk;
    // Outside 1 to blockCount() the block is empty, which schedule ignores.
    if (ordinal < 1 || ordinal > blockCount()) {
        return blk;
    }
    const Payload& p = payloads_[static_cast<size_t>(ordinal - 1)];
    // The number wraps: ordinal 3 gives 0x03 and 0xFC, and ordinal 256 gives 0x00 and 0xFF. The
    // checksum is the byte sum, modulo 256, of the payload only.
    const auto number = static_cast<uint8_t>(ordinal & 0xFF);
    blk.reserve(132);
    blk.push_back(kSoh);
    blk.push_back(number);
    blk.push_back(static_cast<uint8_t>(255 - number));
    uint8_t sum = 0;
    for (uint8_t b : p) {
        blk.push_back(b);
        sum = static_cast<uint8_t>(sum + b);
    }
    blk.push_back(sum);
    return blk;
}

Fault Instrument::pendingFault(int ordinal) const {
    const auto it = cfg_.faults.find(ordinal);
    // A fault fires once; after fire marks its ordinal, that ordinal behaves normally.
    if (it == cfg_.faults.end() || fired_.count(ordinal) != 0) {
        return Fault::None;
    }
    return it->second;
}

void Instrument::sendCurrent(TimePoint now) {
    // Past the last block the answer is EOT, so an empty records set goes straight to EOT.
    if (ordinal_ > blockCount()) {
        sendEot(now);
        return;
    }
    currentSent_ = true;
    std::vector<uint8_t> blk = block(ordinal_);
    TimePoint at = now;
    switch (pendingFault(ordinal_)) {
        // A dropped block counts as sent and fired but puts nothing on the line, so the receiver
        // times out and NAKs.
        case Fault::Drop:
            fire(ordinal_);
            return;
        case Fault::BadChecksum:
            // The checksum is at index 131, the last byte of a full block.
            blk[131] = static_cast<uint8_t>(blk[131] + 1);
            break;
        case Fault::BadComplement:
            blk[2] = static_cast<uint8_t>(blk[2] + 1);
            break;
        case Fault::WrongNumber:
            blk[1] = static_cast<uint8_t>(blk[1] + 1);
            // The complement follows the raised number, so only the number is wrong.
            blk[2] = static_cast<uint8_t>(255 - blk[1]);
            break;
        case Fault::Short:
            blk.resize(kShortBlockBytes);
            break;
        case Fault::Noise:
            blk.insert(blk.begin(), std::begin(kNoise), std::end(kNoise));
            break;
        case Fault::Stall:
            // The block waits kStallDelay after the request that asked for it.
            at = now + kStallDelay;
            break;
        case Fault::EarlyEot:
            // EOT takes the place of this block, so the receiver never sees the remaining blocks.
            fire(ordinal_);
            sendEot(now);
            return;
        case Fault::None:
        case Fault::Duplicate:  // these two act on the ACK, not on the send
        case Fault::LostAck:
            schedule(at, std::move(blk), Tag::Transfer);
            ++stats_.blocksSent;
            stats_.wireChars += 132;
            return;
    }
    // Corrupted, short, noisy and stalled blocks end up here, and their actual size, which may
    // differ from 132, is what counts on the wire.
    fire(ordinal_);
    stats_.wireChars += blk.size();
    ++stats_.blocksSent;
    schedule(at, std::move(blk), Tag::Transfer);
}

void Instrument::sendEot(TimePoint now) {
    state_ = State::RecordsEot;
    stats_.eotSent = true;
    ++stats_.wireChars;
    schedule(now, {kEot}, Tag::Transfer);
}

void Instrument::endTransfer() {
    // Only the state changes; payloads and stats stay readable until the next request.
    state_ = State::Idle;
}

}  // namespace brenvix

// Arbitrary reads through the records session and, behind it, the records file; then the raw input
// straight into the records file as payloads. A crash, a sanitizer report or a broken invariant
// (checked with a trap) is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "device/record_protocol.h"
#include "device/records_file.h"
#include "fuzz/read_script.h"

namespace {

using ventaro::RecordsEvent;
using ventaro::RecordsFile;

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

// The longest single write: a record line's "\r\n " and a value text that fills the buffer.
constexpr size_t kLongestWrite = 3 + ventaro::kRecordTextSize - 1;

void checkWrite(std::string_view s) {
    check(s.size() <= kLongestWrite);
}

void checkCounts(const RecordsFile& file) {
    const auto total = static_cast<uint32_t>(std::max<int>(file.layout().totalValues, 0));
    check(file.valueCount() <= total);
    check(static_cast<uint32_t>(file.recordCount()) <= file.valueCount());
    check(file.recordsExpected() >= 0 && file.recordsExpected() <= 32767);
}

uint8_t pickNumber(uint8_t control, uint8_t last, fuzz_script::Reader& in) {
    switch ((control >> 2) & 3) {
        case fuzz_script::kExpected:
            return static_cast<uint8_t>(last + 1);
        case fuzz_script::kRepeat:
            return last;
        case fuzz_script::kGiven:
            return in.next();
        default:
            return static_cast<uint8_t>(last + 2);
    }
}

std::vector<uint8_t> nextRead(fuzz_script::Reader& in, uint8_t last) {
    const uint8_t control = in.next();
    switch (control & 3) {
        case fuzz_script::kRaw:
            return in.take(in.next());
        case fuzz_script::kBuilt:
            return fuzz_script::buildBlock(control, pickNumber(control, last, in), in);
        case fuzz_script::kEmpty:
            return {};
        default:
            return {0x04};
    }
}

// Hands one step's events to the records file, checking what the session promises of them.
void carry(const ventaro::RecordsStep& step, const ventaro::RecordsSession& session,
           RecordsFile& file, uint32_t& stored) {
    for (const RecordsEvent& e : step.events) {
        if (e.kind == RecordsEvent::Kind::Store) {
            check(e.ordinal == ++stored);
            file.storeRecordBlock(e.ordinal, e.payload);
        } else if (e.kind == RecordsEvent::Kind::Show) {
            check(e.text.size() < ventaro::kRecordTextSize);
        }
    }
    check(session.blockCount() == stored && session.errorCount() <= 11);
    checkCounts(file);
}

// Each scripted read arrives at once; whatever is not a whole block ends at its deadline.
void runDownload(const uint8_t* data, size_t size) {
    using Phase = ventaro::RecordsSession::Phase;
    fuzz_script::Reader in(data, size);
    ventaro::RecordsSession session;
    RecordsFile file(checkWrite, checkWrite);
    uint32_t stored = 0;
    ventaro::RecordsSession::TimePoint now{};
    session.start(now);
    while (!in.atEnd()) {
        const std::vector<uint8_t> read = nextRead(in, session.lastBlock());
        if (session.done()) {
            const ventaro::RecordsStep after = session.feed(read, now);
            check(after.events.empty() && after.write.empty());
            continue;
        }
        carry(session.feed(read, now), session, file, stored);
        bool first = read.empty();
        while (session.deadline() &&
               (first || session.phase() != Phase::Receiving || session.wanted() != 1)) {
            first = false;
            check(*session.deadline() >= now);
            now = *session.deadline();
            carry(session.tick(now), session, file, stored);
        }
    }
    file.closeRecordsFile();
}

// Every 128 bytes of the input as the next block's payload, the last one padded with zeros.
void runDecoder(const uint8_t* data, size_t size) {
    RecordsFile file(checkWrite, checkWrite);
    uint32_t ordinal = 0;
    for (size_t at = 0; at < size; at += ventaro::kRecordPayloadSize) {
        std::array<uint8_t, ventaro::kRecordPayloadSize> payload{};
        std::copy_n(data + at, std::min(payload.size(), size - at), payload.begin());
        file.storeRecordBlock(++ordinal, payload);
        checkCounts(file);
    }
    file.closeRecordsFile();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    runDownload(data, size);
    runDecoder(data, size);
    return 0;
}

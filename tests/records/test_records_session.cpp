// The records session on a manual clock: when each byte goes out as bytes arrive and time
// passes, how the bytes may be chunked, and how a session settles, is cancelled and counts.
#include "device/record_protocol.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/records/blocks.h"
#include "tests/records/session_run.h"

namespace ventaro {
namespace {

using records_test::Bytes;
using records_test::Ms;
using records_test::Payload;
using records_test::SessionRun;
using records_test::Stored;
using records_test::tagged;
using Phase = RecordsSession::Phase;

// Joins the parts in order into one byte run.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Returns the first n bytes and expects n to be no more than b.size().
Bytes head(const Bytes& b, size_t n) {
    return Bytes(b.begin(), b.begin() + ptrdiff_t(n));
}

// Returns the bytes from index from to the end and expects from to be no more than b.size().
Bytes tail(const Bytes& b, size_t from) {
    return Bytes(b.begin() + ptrdiff_t(from), b.end());
}

// Adding one to the final byte, wrapping 255 to 0, spoils the block, so the session answers it
// with a NAK as for any bad block.
Bytes withBadSum(uint8_t number) {
    Bytes b = tagged(number);
    b.back() = static_cast<uint8_t>(b.back() + 1);
    return b;
}

// Bytes arriving at a time (ms after the first NAK).
struct Arrival {
    int at;
    Bytes bytes;
};

using Writes = std::vector<std::pair<int, uint8_t>>;  // ms after the first NAK, byte

struct TimingCase {
    const char* name;
    std::vector<Arrival> arrivals;
    int until;  // the clock's last reading
    Writes writes;
    // These are the times at which the session threw away pending input.
    std::vector<int> discards;
};

void PrintTo(const TimingCase& c, std::ostream* os) {
    *os << c.name;
}

class Timing : public ::testing::TestWithParam<TimingCase> {};

TEST_P(Timing, AnswersWhenTheProtocolSays) {
    const TimingCase& c = GetParam();
    SessionRun run;
    run.begin();
    for (const Arrival& a : c.arrivals) {
        // Times are absolute from begin, so waiting the difference brings the clock to a.at.
        run.wait(Ms(a.at) - run.elapsed());
        run.feed(a.bytes);
    }
    run.wait(Ms(c.until) - run.elapsed());
    Writes writes;
    // Each byte the session wrote is paired with the time it was sent.
    for (size_t i = 0; i < run.sent.size(); ++i) {
        writes.emplace_back(int(run.sentAt[i].count()), run.sent[i]);
    }
    std::vector<int> discards;
    for (const Ms at : run.discardedAt) {
        discards.push_back(int(at.count()));
    }
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(discards, c.discards);
}

// Four bytes fall far short of a block, so the session can only judge them when the time-out
// comes.
const Bytes kJunk{'J', 'U', 'N', 'K'};

// A block must be whole 1300 ms after the NAK or ACK before it. Silence then waits 500 ms more, so
// the next NAK comes at 1800. A short or bad block waits 250 ms before its NAK: 1300 + 250 = 1550,
// or 10 + 250 = 260 for a whole 132-byte frame of garbage. EOT and good blocks are answered at
// once, and every NAK comes with a discard. The tenth silence ends at 17500 with 0x03 and 0x06,
// without a pause.
INSTANTIATE_TEST_SUITE_P(
    Clock, Timing,
    ::testing::Values(
        // A block's time-out, then the pause after an empty read.
        TimingCase{"SilenceJustBeforeTheRetry", {}, 1799, {{0, 0x15}}, {0}},
        TimingCase{
            "SilenceNaksAgainAfterTimeOutAndPause", {}, 1800, {{0, 0x15}, {1800, 0x15}}, {0, 1800}},
        TimingCase{"BlockJustInTime", {{1299, tagged(1)}}, 1300, {{0, 0x15}, {1299, 0x06}}, {0}},
        // The deadline passes before its last byte: a short block, then the packet error's pause.
        TimingCase{"LastByteAtTheDeadline",
                   {{100, head(tagged(1), 131)}, {1300, {1}}},
                   1600,
                   {{0, 0x15}, {1550, 0x15}},
                   {0, 1550}},
        TimingCase{"BlockInPiecesWithinTheTimeOut",
                   {{100, head(tagged(1), 60)}, {1200, tail(tagged(1), 60)}},
                   1300,
                   {{0, 0x15}, {1200, 0x06}},
                   {0}},
        TimingCase{"ShortGarbageWaitsForTheTimeOut",
                   {{10, kJunk}},
                   1600,
                   {{0, 0x15}, {1550, 0x15}},
                   {0, 1550}},
        TimingCase{"WholeFrameOfGarbageIsJudgedAtOnce",
                   {{10, Bytes(132, 'x')}},
                   300,
                   {{0, 0x15}, {260, 0x15}},
                   {0, 260}},
        TimingCase{"EotIsTakenAsItComes", {{5, {0x04}}}, 5000, {{0, 0x15}, {5, 0x06}}, {0}},
        // What comes during the pause is the rest of the bad block: dropped, and asked again.
        TimingCase{"BytesDuringThePauseAreDropped",
                   {{10, withBadSum(1)}, {100, tagged(1)}, {300, tagged(1)}},
                   300,
                   {{0, 0x15}, {260, 0x15}, {300, 0x06}},
                   {0, 260}},
        TimingCase{"TheTimeOutCountsFromTheAck",
                   {{10, tagged(1)}},
                   1810,
                   {{0, 0x15}, {10, 0x06}, {1810, 0x15}},
                   {0, 1810}},
        TimingCase{"TwoBlocksInOneChunk",
                   {{10, concat({tagged(1), tagged(2)})}},
                   20,
                   {{0, 0x15}, {10, 0x06}, {10, 0x06}},
                   {0}},
        TimingCase{"TenSilencesGiveUpWithoutAWait",
                   {},
                   20000,
                   {{0, 0x15},
                    {1800, 0x15},
                    {3600, 0x15},
                    {5400, 0x15},
                    {7200, 0x15},
                    {9000, 0x15},
                    {10800, 0x15},
                    {12600, 0x15},
                    {14400, 0x15},
                    {16200, 0x15},
                    {17500, 0x03},
                    {17500, 0x06}},
                   {0, 1800, 3600, 5400, 7200, 9000, 10800, 12600, 14400, 16200}}),
    [](const auto& info) { return std::string(info.param.name); });

// What a run of the instrument's bytes did, however they were cut up on the way.
struct Seen {
    // These are the bytes written to the instrument, the blocks stored, the text shown and how the
    // session ended.
    Bytes sent;
    Stored stored;
    std::string shown;
    RecordsEnd end;

    // Defaulted equality lets a whole run be compared at once against another cut of the same
    // stream.
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
    *os << s.sent.size() << " sent, " << s.stored.size() << " stored, end " << int(s.end);
}

// The stream in chunks of `size` bytes, each arriving a millisecond after the last.
Seen inChunks(const Bytes& stream, size_t size) {
    SessionRun run;
    run.begin();
    // Each chunk comes 1 ms after the last, so even one byte at a time a 132-byte block takes 132
    // ms, well inside the 1300 ms time-out.
    for (size_t at = 0; at < stream.size(); at += size) {
        run.wait(Ms(1));
        // The last chunk is cut short at the stream's end.
        run.feed(Bytes(stream.begin() + ptrdiff_t(at),
                       stream.begin() + ptrdiff_t(std::min(stream.size(), at + size))));
    }
    return {run.sent, run.stored, run.shown, run.session.end()};
}

TEST(Chunking, AnyCutOfTheStreamGivesTheSameDownload) {
    // Three blocks and an EOT draw a NAK, three ACKs and an ACK for the EOT. Each stored pair is
    // the running count and the block's tag, which here equals its number.
    const Bytes stream = concat({tagged(1), tagged(2), tagged(3), {0x04}});
    const Seen whole = inChunks(stream, stream.size());
    EXPECT_EQ(whole.sent, (Bytes{0x15, 0x06, 0x06, 0x06, 0x06}));
    EXPECT_EQ(whole.stored, (Stored{{1, 1}, {2, 2}, {3, 3}}));
    EXPECT_EQ(whole.end, RecordsEnd::Received);
    // Every chunk size from one byte up to one short of the whole stream must give the same
    // result.
    for (size_t size = 1; size < stream.size(); ++size) {
        EXPECT_EQ(inChunks(stream, size), whole) << "chunks of " << size;
    }
}

TEST(Chunking, EveryCutOfABlockWithinItsTimeOutIsTheWholeBlock) {
    const Bytes block = tagged(1, 0x5A);
    // For each split point, the head comes right after the NAK and the tail 1299 ms later, just
    // inside the 1300 ms time-out.
    for (size_t k = 1; k < block.size(); ++k) {
        SessionRun run;
        run.begin();
        run.feed(head(block, k));
        EXPECT_TRUE(run.stored.empty()) << k;  // nothing is judged before the block is whole
        run.wait(Ms(1299));
        run.feed(tail(block, k));
        EXPECT_EQ(run.stored, (Stored{{1, 0x5A}})) << k;
        EXPECT_EQ(run.sent, (Bytes{0x15, 0x06})) << k;
    }
}

TEST(Session, BlockNumbersWrapWhileTheCountGoesOn) {
    SessionRun run;
    run.begin();
    for (int i = 1; i <= 258; ++i) {
        // Block numbers are one byte, so block 256 carries 0 and block 258 carries 2, while
        // blockCount and the BLOCK lines keep counting.
        run.read(tagged(static_cast<uint8_t>(i)));
    }
    EXPECT_EQ(run.sent, concat({{0x15}, Bytes(258, 0x06)}));
    EXPECT_NE(run.shown.find("BLOCK 255\r\nBLOCK 256\r\nBLOCK 257\r\nBLOCK 258\r\n"),
              std::string::npos);
    EXPECT_EQ(run.session.blockCount(), 258u);
    EXPECT_EQ(run.session.lastBlock(), 2);
    ASSERT_EQ(run.stored.size(), 258u);
    // Index 255 is the 256th block, stored with count 256 and tag 0.
    EXPECT_EQ(run.stored[255], std::make_pair(256u, uint8_t{0}));
}

TEST(Session, HandsOverTheBlocksPayload) {
    Payload p;
    for (size_t i = 0; i < p.size(); ++i) {
        // i * 7 + 3 gives neighbouring bytes different values, so a shifted or altered payload
        // would show.
        p[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    SessionRun run;
    run.begin();
    run.feed(records_test::block(1, p));
    ASSERT_EQ(run.payloads.size(), 1u);
    EXPECT_EQ(run.payloads[0], p);
}

TEST(Session, SettlesBeforeTheProbeAndTellsWhatItHeard) {
    SessionRun run;
    // settle writes 0x03 at once and collects whatever the instrument sends back.
    run.settle();
    EXPECT_EQ(run.sent, Bytes{0x03});
    run.wait(Ms(600));
    run.feed(Bytes{'O', 'K'});
    run.wait(Ms(649));
    // OK arrived at 600 ms. The session is still settling at 1249 ms and probing at 1250 ms, with
    // no deadline pending and the bytes reported as heard.
    EXPECT_EQ(run.session.phase(), Phase::Settling);
    run.wait(Ms(1));
    EXPECT_EQ(run.session.phase(), Phase::Probing);
    EXPECT_FALSE(run.session.deadline());
    EXPECT_TRUE(run.session.heard());
    EXPECT_EQ(run.heard, "OK");
    // begin then writes the first NAK and discards pending input at 1250 ms.
    run.begin();
    EXPECT_EQ(run.sent, (Bytes{0x03, 0x15}));
    EXPECT_EQ(run.discardedAt, std::vector<Ms>{Ms(1250)});
    run.feed(tagged(1));
    EXPECT_EQ(run.stored.size(), 1u);
}

struct CancelCase {
    const char* name;
    std::vector<Arrival> before;  // after the first NAK
    // True for a program on its way out.
    bool leaving;
    Bytes sentByCancel;
    std::vector<int> discards;  // ms after the cancel
    // Whether done() holds straight after cancel, before any wait.
    bool doneAtOnce;
    RecordsEnd end;
    // Every case runs as a download unless it names another mode.
    RecordsMode mode = RecordsMode::Download;
};

void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

class Cancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(Cancel, BreaksOffAndLetsTheTailPass) {
    const CancelCase& c = GetParam();
    SessionRun run(c.mode);
    run.begin();
    for (const Arrival& a : c.before) {
        run.wait(Ms(a.at) - run.elapsed());
        run.feed(a.bytes);
    }
    const size_t sentBefore = run.sent.size();
    const Ms cancelledAt = run.elapsed();
    const size_t discardsBefore = run.discardedAt.size();
    // The clock stands still during cancel, so the times below count from the break-off.
    run.cancel(c.leaving);
    EXPECT_EQ(tail(run.sent, sentBefore), c.sentByCancel);
    EXPECT_EQ(run.session.done(), c.doneAtOnce);
    // These bytes arrive after the break-off as the rest of block 2, and they must be neither
    // stored nor answered.
    run.feed(tail(tagged(2), 40));  // the rest of the block under way
    // Without an immediate end, the session finishes exactly 250 ms after the cancel: not at 249,
    // but at 250.
    run.wait(Ms(249));
    EXPECT_EQ(run.session.done(), c.doneAtOnce);
    run.wait(Ms(1));
    EXPECT_TRUE(run.session.done());
    std::vector<int> discards;
    for (size_t i = discardsBefore; i < run.discardedAt.size(); ++i) {
        discards.push_back(int((run.discardedAt[i] - cancelledAt).count()));
    }
    EXPECT_EQ(discards, c.discards);
    EXPECT_EQ(run.session.end(), c.end);
    // A block cut off part-way is never stored, so the stored blocks match blockCount.
    EXPECT_EQ(run.stored.size(), run.session.blockCount());
    EXPECT_EQ(tail(run.sent, sentBefore), c.sentByCancel);  // nothing after the break-off
}

// A cancel mid-block or during the pause sends 0x03 and drains for 250 ms. Leaving a download
// sends nothing and ends at once, while a count sends 0x03 even when leaving. After EOT there is
// nothing to break off, and the end stays Received.
INSTANTIATE_TEST_SUITE_P(
    Stops, Cancel,
    ::testing::Values(
        CancelCase{"MidBlock",
                   {{10, tagged(1)}, {20, head(tagged(2), 40)}},
                   false,
                   {0x03},
                   {250},
                   false,
                   RecordsEnd::Cancelled},
        CancelCase{"DuringThePause",
                   {{10, Bytes(132, 'x')}},
                   false,
                   {0x03},
                   {250},
                   false,
                   RecordsEnd::Cancelled},
        // A program on its way out neither waits nor tells the instrument.
        CancelCase{"Leaving", {{10, tagged(1)}}, true, {}, {}, true, RecordsEnd::Cancelled},
        // A count leaves the instrument's transfer ended all the same.
        CancelCase{"CountMidBlock",
                   {{10, tagged(1)}, {20, head(tagged(2), 40)}},
                   false,
                   {0x03},
                   {250},
                   false,
                   RecordsEnd::Cancelled,
                   RecordsMode::Count},
        CancelCase{"CountLeaving",
                   {{10, tagged(1)}},
                   true,
                   {0x03},
                   {},
                   true,
                   RecordsEnd::Cancelled,
                   RecordsMode::Count},
        CancelCase{"AfterTheEnd", {{10, {0x04}}}, false, {}, {}, true, RecordsEnd::Received}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Session, CancelledWhileSettlingEndsWithNothingToBreakOff) {
    SessionRun run;
    run.settle();
    run.wait(Ms(100));
    // Cancelling while settling ends the session at once and sends no second 0x03.
    run.cancel();
    EXPECT_TRUE(run.session.done());
    EXPECT_EQ(run.session.end(), RecordsEnd::Cancelled);
    EXPECT_EQ(run.sent, Bytes{0x03});
    run.begin();  // too late: the session has ended
    EXPECT_EQ(run.sent, Bytes{0x03});
}

// A count: the same rules, but it stops after the first block of values and breaks off with
// 0x03 where a download would acknowledge.
struct CountModeCase {
    const char* name;
    std::vector<Bytes> reads;
    Bytes sent;  // after the first NAK
    size_t stored;
    RecordsEnd end;
    int drainedFor;  // ms between the break-off and the clean line
};

void PrintTo(const CountModeCase& c, std::ostream* os) {
    *os << c.name;
}

class Count : public ::testing::TestWithParam<CountModeCase> {};

TEST_P(Count, StopsAtTheFirstValuesOrTheEnd) {
    const CountModeCase& c = GetParam();
    SessionRun run(RecordsMode::Count);
    run.begin();
    run.reads(c.reads);
    // Starting the tail at 1 drops the opening NAK that begin wrote.
    EXPECT_EQ(tail(run.sent, 1), c.sent);
    EXPECT_EQ(run.stored.size(), c.stored);
    EXPECT_EQ(run.session.end(), c.end);
    ASSERT_TRUE(run.session.done());
    ASSERT_FALSE(run.discardedAt.empty());
    // This measures how long after the last byte sent the final discard comes.
    EXPECT_EQ(run.discardedAt.back() - run.sentAt.back(), Ms(c.drainedFor));
}

// Builds blocks 1 to last, each tagged with its own number.
std::vector<Bytes> blocksUpTo(int last) {
    std::vector<Bytes> reads;
    for (int i = 1; i <= last; ++i) {
        reads.push_back(tagged(static_cast<uint8_t>(i)));
    }
    return reads;
}

std::vector<Bytes> with(std::vector<Bytes> reads, const std::vector<Bytes>& more) {
    reads.insert(reads.end(), more.begin(), more.end());
    return reads;
}

// In SevenBlocks, block 7 carries the first values: it is stored and answered with 0x03 instead of
// an ACK, and block 8 goes unanswered. When retrying, the bad block and the empty read each get a
// NAK, and the repeated block 2 is acknowledged but stored once. Ten empty reads give nine NAKs,
// then 0x03 and 250 ms of draining.
INSTANTIATE_TEST_SUITE_P(
    Reads, Count,
    ::testing::Values(CountModeCase{"SevenBlocks", with(blocksUpTo(7), {tagged(8)}),
                                    concat({Bytes(6, 0x06), {0x03}}), 7, RecordsEnd::Enough, 0},
                      CountModeCase{"EotAfterTheHeader", with(blocksUpTo(3), {{0x04}}),
                                    concat({Bytes(3, 0x06), {0x03}}), 3, RecordsEnd::Received, 0},
                      CountModeCase{"EotFirst", {{0x04}}, {0x03}, 0, RecordsEnd::Received, 0},
                      CountModeCase{
                          "RetriedAsADownloadIs",
                          {tagged(1), withBadSum(2), Bytes{}, tagged(2), tagged(2), {0x04}},
                          {0x06, 0x15, 0x15, 0x06, 0x06, 0x03},
                          2,
                          RecordsEnd::Received,
                          0},
                      CountModeCase{"GivesUpAsADownloadDoes", std::vector<Bytes>(10, Bytes{}),
                                    concat({Bytes(9, 0x15), {0x03}}), 0, RecordsEnd::GaveUp, 250}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ventaro

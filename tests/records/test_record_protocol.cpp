// The block rules, and the records session driven read by read: what each judgement shows,
// sends and stores, and how a sequence of reads ends.
#include "device/record_protocol.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/records/blocks.h"
#include "tests/records/session_run.h"

namespace ventaro {
namespace {

using records_test::block;
using records_test::Bytes;
using records_test::Payload;
using records_test::SessionRun;
using records_test::Stored;
using records_test::tagged;

// An empty read stands for a silence, a lone 0x04 for EOT, and kNoise for a read whose first byte
// is not SOH.
const Bytes kEmpty;
const Bytes kEotRead{0x04};
const Bytes kNoise{'A', 'B', 'C'};

// Only the checksum is wrong. For tagged(3) the 128 payload bytes of 3 sum to 384, which is 128
// modulo 256, so the last byte becomes 129.
Bytes badSum(uint8_t number) {
    Bytes b = tagged(number);
    b.back() = static_cast<uint8_t>(b.back() + 1);
    return b;
}

// Truncates a read to n bytes. A whole block is 1 + 1 + 1 + 128 + 1 = 132 bytes, so cutting it to
// 131 already makes it short.
Bytes cut(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

std::vector<Bytes> times(int n, const Bytes& read) {
    return std::vector<Bytes>(size_t(n), read);
}

// Concatenates lists of reads, keeping their order.
std::vector<Bytes> join(std::initializer_list<std::vector<Bytes>> parts) {
    std::vector<Bytes> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

std::string times(int n, const std::string& text) {
    std::string all;
    for (int i = 0; i < n; ++i) {
        all += text;
    }
    return all;
}

// last is the number of the last accepted block, and any tells whether a block has been accepted
// yet.
TEST(JudgeBlock, TakesTheChecksInOrder) {
    struct Case {
        const char* name;
        Bytes read;
        uint8_t last;
        bool any;
        BlockVerdict verdict;
    };
    // Both the complement and the checksum are wrong, which shows which of the two is checked
    // first.
    Bytes badBoth = badSum(9);
    badBoth[2] = 0;
    // One byte longer than a whole block, with a valid checksum.
    Bytes longBlock = tagged(1);
    longBlock.push_back(0);
    Bytes longBadSum = badSum(1);
    longBadSum.push_back(0);
    // The cases fix the order of the checks. EOT in the first byte wins whatever follows it. The
    // complement comes before the checksum. The block number comes before both the checksum and
    // the length, so a damaged or short block with the wrong number is a Mismatch. The checksum
    // comes before the length. After 255 the expected number is 0. Repeat needs an earlier
    // accepted block and an intact copy of it.
    const Case cases[] = {
        {"Expected", tagged(1), 0, false, BlockVerdict::Accept},
        {"NumberWrapsAfter255", tagged(0), 255, true, BlockVerdict::Accept},
        {"Empty", kEmpty, 0, false, BlockVerdict::Empty},
        {"EotAlone", kEotRead, 0, false, BlockVerdict::Eot},
        {"EotWhateverFollows", Bytes{0x04, 0x01, 0xFE}, 0, false, BlockVerdict::Eot},
        {"OtherFirstByte", Bytes{0x02, 0x01, 0xFE}, 0, false, BlockVerdict::NotSoh},
        {"SohAlone", Bytes{0x01}, 0, false, BlockVerdict::Short},
        {"SohAndNumber", Bytes{0x01, 0x01}, 0, false, BlockVerdict::Short},
        {"ComplementFirst", badBoth, 0, false, BlockVerdict::BadComplement},
        {"NumberBeforeChecksum", badSum(3), 1, true, BlockVerdict::Mismatch},
        {"NumberBeforeLength", cut(tagged(3), 40), 1, true, BlockVerdict::Mismatch},
        {"ChecksumBeforeLength", longBadSum, 0, false, BlockVerdict::BadChecksum},
        {"TooLong", longBlock, 0, false, BlockVerdict::Short},
        {"ShortWithTheRightNumber", cut(tagged(1), 131), 0, false, BlockVerdict::Short},
        {"RepeatOfTheLastAccepted", tagged(5), 5, true, BlockVerdict::Repeat},
        {"SameNumberBeforeAnyAccepted", tagged(0), 0, false, BlockVerdict::Mismatch},
        {"DamagedRepeat", badSum(5), 5, true, BlockVerdict::Mismatch},
        {"ShortRepeat", cut(tagged(5), 131), 5, true, BlockVerdict::Mismatch},
        {"TwoBehind", tagged(4), 5, true, BlockVerdict::Mismatch},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(judgeBlock(c.read, c.last, c.any), c.verdict) << c.name;
    }
}

// Turns an event into short text so that a whole step compares as a list of strings. The "?"
// return covers a kind outside the switch.
std::string render(const RecordsEvent& e) {
    switch (e.kind) {
        case RecordsEvent::Kind::Beep:
            return "beep";
        case RecordsEvent::Kind::Show:
            return "show:" + e.text;
        case RecordsEvent::Kind::Store:
            return "store:" + std::to_string(e.ordinal);
        case RecordsEvent::Kind::Status:
            return "status:" + std::to_string(e.errors);
        case RecordsEvent::Kind::Heard:
            return "heard:" + e.text;
    }
    return "?";
}

// A step as its driver carries it out: input dropped, bytes written, then the events in order.
void render(const RecordsStep& step, std::vector<std::string>& out) {
    // Renders the outputs in driver order: discard first, then each written byte as two upper-case
    // hex digits (ACK 0x06 gives "send:06"), then the events.
    if (step.discardInput) {
        out.push_back("discard");
    }
    for (const uint8_t byte : step.write) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        out.push_back(std::string("send:") + hex);
    }
    for (const RecordsEvent& e : step.events) {
        out.push_back(render(e));
    }
}

// Every output of one read's judgement, in the order the driver must carry them out.
struct TranscriptCase {
    // before holds the reads replayed first; read is the one whose judgement is recorded.
    const char* name;
    std::vector<Bytes> before;
    Bytes read;
    std::vector<std::string> actions;
    RecordsEnd end;
};

// Makes gtest print the case name instead of a dump of the bytes.
void PrintTo(const TranscriptCase& c, std::ostream* os) {
    *os << c.name;
}

class Transcript : public ::testing::TestWithParam<TranscriptCase> {};

TEST_P(Transcript, ListsTheOutputsInOrder) {
    const TranscriptCase& c = GetParam();
    SessionRun run;
    run.begin();
    run.reads(c.before);
    std::vector<std::string> out;
    // Feeds the session directly rather than through run.read, so that this one step's outputs can
    // be captured.
    render(run.session.feed(c.read, run.now), out);
    if (out.empty()) {  // not a whole block: judged at its deadline
        // The tick is given exactly the deadline time; this needs the session to have a deadline
        // after an incomplete read.
        render(run.session.tick(*run.session.deadline()), out);
    }
    EXPECT_EQ(out, c.actions);
    EXPECT_EQ(run.session.end(), c.end);
}

// The two lines an empty read shows, as rendered Show events.
const std::string kNotEnough = "show:Not enough characters... 0 0 0\r\n";
const std::string kClearBuffer = "show:Clear buffer and retry.\r\n";

// A judgement step sends no NAK: the Sequence cases show it going out later. Giving up sends 03
// then 06 instead. Silences give up on the tenth and packet errors on the eleventh. The mismatch
// text carries the last accepted number, the number received and the read's length: 1 3 132. An
// accepted block is ACKed before it is stored and shown, and the error count returns to 0. A
// repeat is ACKed but is neither stored nor shown.
INSTANTIATE_TEST_SUITE_P(
    Reads, Transcript,
    ::testing::Values(
        TranscriptCase{"EmptyRead",
                       {},
                       kEmpty,
                       {"beep", kNotEnough, kClearBuffer, "status:1"},
                       RecordsEnd::Running},
        TranscriptCase{"TenthEmptyRead",
                       times(9, kEmpty),
                       kEmpty,
                       {"send:03", "send:06", "beep", kNotEnough, kClearBuffer, "beep"},
                       RecordsEnd::GaveUp},
        TranscriptCase{
            "Mismatch",
            {tagged(1)},
            tagged(3),
            {"show:Packet Error... Block count mismatch 1 3 132\r\n", "beep", "status:1"},
            RecordsEnd::Running},
        TranscriptCase{
            "SilentPacketError", {}, badSum(1), {"beep", "status:1"}, RecordsEnd::Running},
        TranscriptCase{"EleventhPacketError",
                       times(10, kNoise),
                       kNoise,
                       {"send:03", "send:06", "beep", "beep"},
                       RecordsEnd::GaveUp},
        TranscriptCase{"Accept",
                       {tagged(1)},
                       tagged(2),
                       {"send:06", "store:2", "show:BLOCK 2\r\n", "status:0"},
                       RecordsEnd::Running},
        TranscriptCase{
            "Repeat", {tagged(1)}, tagged(1), {"send:06", "status:0"}, RecordsEnd::Running},
        TranscriptCase{"Eot", {}, kEotRead, {"send:06", "status:0", "beep"}, RecordsEnd::Received}),
    [](const auto& info) { return std::string(info.param.name); });

// A whole sequence of reads: what was shown, sent after the first NAK and stored, and how it
// ended.
struct SequenceCase {
    const char* name;
    std::vector<Bytes> reads;
    std::string shown;
    Bytes sent;
    // Pairs of ordinal and first payload byte, so each stored payload names the block it came
    // from.
    Stored stored;
    RecordsEnd end;
    // The session's error count after the last read.
    uint32_t errors;
};

void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.name;
}

class Sequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(Sequence, EndsAsExpected) {
    const SequenceCase& c = GetParam();
    SessionRun run;
    run.begin();
    run.reads(c.reads);
    // The session's first write, from begin(), is a NAK, so it is prepended to the expected bytes.
    Bytes sent{0x15};
    sent.insert(sent.end(), c.sent.begin(), c.sent.end());
    EXPECT_EQ(run.shown, c.shown);
    EXPECT_EQ(run.sent, sent);
    EXPECT_EQ(run.stored, c.stored);
    EXPECT_EQ(run.session.end(), c.end);
    EXPECT_EQ(run.session.errorCount(), c.errors);
}

// The three numbers after "characters..." change from 0 0 0 to 1 1 0 once block 1 has been
// accepted.
const std::string kEmptyLines00 = "Not enough characters... 0 0 0\r\nClear buffer and retry.\r\n";
const std::string kEmptyLines11 = "Not enough characters... 1 1 0\r\nClear buffer and retry.\r\n";

// Concatenates byte lists in order.
Bytes bytesOf(std::initializer_list<std::vector<uint8_t>> parts) {
    Bytes all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

std::vector<SequenceCase> sequenceCases() {
    Bytes badComplement = tagged(1);
    badComplement[2] = 0x00;
    const Bytes nak9(9, 0x15);
    const Bytes nak10(10, 0x15);
    const Bytes end{0x03, 0x06};
    // RepeatAfterLostAck stores byte 1, not 0x77, so the first copy of a block is kept. A repeat
    // leaves the error count as it is (2), while an accepted block resets it. After nine packet
    // errors a single empty read gives up at 10, so both kinds share one count. Ten packet errors
    // still retry, and only the eleventh gives up.
    return {
        {"Clean",
         {tagged(1), tagged(2), tagged(3), kEotRead},
         "BLOCK 1\r\nBLOCK 2\r\nBLOCK 3\r\n",
         {0x06, 0x06, 0x06, 0x06},
         {{1, 1}, {2, 2}, {3, 3}},
         RecordsEnd::Received,
         0},
        {"EotFirst", {kEotRead}, "", {0x06}, {}, RecordsEnd::Received, 0},
        {"EotWithBytesAfterIt",
         {Bytes{0x04, 0x01, 0xFE, 0x00}},
         "",
         {0x06},
         {},
         RecordsEnd::Received,
         0},
        {"FirstBlockLate",
         {kEmpty, tagged(1), kEotRead},
         kEmptyLines00 + "BLOCK 1\r\n",
         {0x15, 0x06, 0x06},
         {{1, 1}},
         RecordsEnd::Received,
         0},
        {"WrongNumber",
         {tagged(1), tagged(3)},
         "BLOCK 1\r\nPacket Error... Block count mismatch 1 3 132\r\n",
         {0x06, 0x15},
         {{1, 1}},
         RecordsEnd::Running,
         1},
        {"ZeroBeforeAnyBlockIsNoRepeat",
         {tagged(0)},
         "Packet Error... Block count mismatch 0 0 132\r\n",
         {0x15},
         {},
         RecordsEnd::Running,
         1},
        {"RepeatAfterLostAckIsAcknowledgedNotStored",
         {tagged(1), kEmpty, tagged(1, 0x77), tagged(2), kEotRead},
         "BLOCK 1\r\n" + kEmptyLines11 + "BLOCK 2\r\n",
         {0x06, 0x15, 0x06, 0x06, 0x06},
         {{1, 1}, {2, 2}},
         RecordsEnd::Received,
         0},
        {"RepeatKeepsTheErrorCount",
         {tagged(1), kEmpty, kEmpty, tagged(1)},
         "BLOCK 1\r\n" + kEmptyLines11 + kEmptyLines11,
         {0x06, 0x15, 0x15, 0x06},
         {{1, 1}},
         RecordsEnd::Running,
         2},
        {"DamagedRepeatIsAMismatch",
         {tagged(1), badSum(1)},
         "BLOCK 1\r\nPacket Error... Block count mismatch 1 1 132\r\n",
         {0x06, 0x15},
         {{1, 1}},
         RecordsEnd::Running,
         1},
        {"ShortBlockIsSilent", {cut(tagged(1), 100)}, "", {0x15}, {}, RecordsEnd::Running, 1},
        {"ShortBlockWithWrongNumberSaysSo",
         {tagged(1), cut(tagged(5), 50)},
         "BLOCK 1\r\nPacket Error... Block count mismatch 1 5 50\r\n",
         {0x06, 0x15},
         {{1, 1}},
         RecordsEnd::Running,
         1},
        {"BadComplementIsSilent", {badComplement}, "", {0x15}, {}, RecordsEnd::Running, 1},
        {"BadChecksumIsSilent", {badSum(1)}, "", {0x15}, {}, RecordsEnd::Running, 1},
        {"OtherFirstByteIsAnError", {kNoise}, "", {0x15}, {}, RecordsEnd::Running, 1},
        {"LostBlockRecovered",
         {tagged(1), kEmpty, tagged(2), kEotRead},
         "BLOCK 1\r\n" + kEmptyLines11 + "BLOCK 2\r\n",
         {0x06, 0x15, 0x06, 0x06},
         {{1, 1}, {2, 2}},
         RecordsEnd::Received,
         0},
        {"DamagedBlockRecovered",
         {tagged(1), badSum(2), tagged(2), kEotRead},
         "BLOCK 1\r\nBLOCK 2\r\n",
         {0x06, 0x15, 0x06, 0x06},
         {{1, 1}, {2, 2}},
         RecordsEnd::Received,
         0},
        {"NineEmptyReadsRetry",
         times(9, kEmpty),
         times(9, kEmptyLines00),
         nak9,
         {},
         RecordsEnd::Running,
         9},
        {"TenEmptyReadsGiveUp",
         times(10, kEmpty),
         times(10, kEmptyLines00),
         bytesOf({nak9, end}),
         {},
         RecordsEnd::GaveUp,
         10},
        {"TenPacketErrorsRetry", times(10, kNoise), "", nak10, {}, RecordsEnd::Running, 10},
        {"ElevenPacketErrorsGiveUp",
         times(11, kNoise),
         "",
         bytesOf({nak10, end}),
         {},
         RecordsEnd::GaveUp,
         11},
        {"NinePacketErrorsThenAnEmptyReadGiveUp",
         join({times(9, kNoise), {kEmpty}}),
         kEmptyLines00,
         bytesOf({nak9, end}),
         {},
         RecordsEnd::GaveUp,
         10},
        {"AcceptedBlockResetsTheCount",
         join({times(10, kNoise), {tagged(1)}, times(10, kNoise)}),
         "BLOCK 1\r\n",
         bytesOf({nak10, {0x06}, nak10}),
         {{1, 1}},
         RecordsEnd::Running,
         10},
        {"ReadsAfterEotChangeNothing",
         {kEotRead, tagged(1), kEmpty},
         "",
         {0x06},
         {},
         RecordsEnd::Received,
         0},
        {"ReadsAfterGivingUpChangeNothing",
         join({times(10, kEmpty), {tagged(1)}}),
         times(10, kEmptyLines00),
         bytesOf({nak9, end}),
         {},
         RecordsEnd::GaveUp,
         10},
    };
}

// Names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Reads, Sequence, ::testing::ValuesIn(sequenceCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgressTexts, AreFormattedAsShown) {
    // statusText takes the record, the total and the error count, with two spaces before "Errors".
    EXPECT_EQ(statusText(0, 0, 0), "Record: 0 of 0  Errors: 0");
    EXPECT_EQ(statusText(12, 300, 7), "Record: 12 of 300  Errors: 7");
    EXPECT_EQ(receivedText(0, 0), "RECORDS RECEIVED: 0 of 0\r\n");
    // Neither count is clamped: 3 of 2 prints as given.
    EXPECT_EQ(receivedText(3, 2), "RECORDS RECEIVED: 3 of 2\r\n");
}

}  // namespace
}  // namespace ventaro

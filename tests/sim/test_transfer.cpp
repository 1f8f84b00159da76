// The records sender: XMODEM with the 8-bit checksum, and every fault it can be told to make.
#include <gtest/gtest.h>

#include <functional>

#include "sim/instrument.h"
#include "virtual_line.h"

namespace {

using brenvix::Fault;
using brenvix::Instrument;
using brenvix::SimConfig;
using simtest::Bytes;
using simtest::expectedBlock;
using simtest::VirtualLine;
using namespace std::chrono_literals;

// ASCII control codes as XMODEM uses them: NAK asks for a block or for it again, ACK accepts, EOT
// ends the transfer, SOH opens a block.
constexpr uint8_t kNak = 0x15, kAck = 0x06, kEot = 0x04, kSoh = 0x01;

// Requests the records and walks the transfer to the moment block `ordinal` is first asked
// for: right after the first NAK, or after the ACK of the block before it.
void walkTo(VirtualLine& line, int ordinal) {
    // 0x02 arms the records sender, which replies with a "NOW..." line; the 300 ms read takes that
    // reply off the line so its bytes are never counted as block bytes.
    line.put({0x02});
    line.read(300ms);
    line.put({kNak});
    for (int k = 1; k < ordinal; ++k) {
        // A block is 132 bytes: SOH, number, complement, 128 payload bytes and one checksum byte.
        // The read stops at 132, so the clock stays at the last byte and the ACK follows straight
        // after it.
        const Bytes b = line.read(1300ms, 132);
        ASSERT_EQ(b.size(), 132u) << "block " << k;
        line.put({kAck});
    }
}

// Arming alone sends no block: the sender waits in RecordsArmed until the receiver's first NAK.
TEST(RecordsSender, RequestIsAnsweredWithNow) {
    Instrument inst(SimConfig{});
    VirtualLine line(inst);
    line.put({0x02});
    EXPECT_NE(simtest::text(line.read(300ms)).find("NOW..."), std::string::npos);
    EXPECT_EQ(inst.state(), Instrument::State::RecordsArmed);
    EXPECT_TRUE(line.read(2000ms).empty());  // nothing before the first NAK
}

TEST(RecordsSender, CleanDownloadDeliversEveryPayload) {
    SimConfig cfg;
    Instrument inst(cfg);
    VirtualLine line(inst);
    const simtest::Download d = simtest::receiveAll(line);
    EXPECT_EQ(d.payloads, brenvix::recordPayloads(cfg.records));
    EXPECT_TRUE(d.sawEot);
    // One NAK means only the starting NAK was sent; any fault would have added more.
    EXPECT_EQ(d.naks, 1);
    EXPECT_EQ(inst.state(), Instrument::State::Idle);

    const auto n = static_cast<int>(d.payloads.size());
    const auto& s = inst.transfer();
    EXPECT_EQ(s.blocksSent, n);
    EXPECT_EQ(s.naksReceived, 1);
    EXPECT_EQ(s.acksReceived, n + 1);  // one per block and the one for the EOT
    EXPECT_TRUE(s.eotSent);
    EXPECT_EQ(s.blockEnds.size(), static_cast<size_t>(n) + 1);  // and the EOT
    // n blocks of 132 bytes, the one EOT, the one starting NAK and n + 1 ACKs; with 10 blocks that
    // is 1320 + 1 + 1 + 11 = 1333.
    EXPECT_EQ(s.wireChars, static_cast<uint64_t>(n) * 132 + 1 + 1 + static_cast<uint64_t>(n + 1));
    EXPECT_LE(s.firstNak, s.lastAck);
}

TEST(RecordsSender, BlocksAreFramedNumberedAndChecksummedAcrossTheWrap) {
    SimConfig cfg;
    cfg.records = brenvix::largeDemoRecords();
    const auto payloads = brenvix::recordPayloads(cfg.records);
    // More than 256 records are needed, so the one-byte block number passes 255 and wraps within
    // the run.
    ASSERT_GT(payloads.size(), 256u);
    Instrument inst(cfg);
    VirtualLine line(inst);
    line.put({0x02});
    line.read(300ms);
    line.put({kNak});
    for (size_t k = 1; k <= payloads.size(); ++k) {
        // SIZE_MAX takes everything that arrives in the window, so a stray byte after the block
        // makes the comparison fail.
        const Bytes b = line.read(1300ms, SIZE_MAX);
        ASSERT_EQ(b, expectedBlock(static_cast<int>(k), payloads[k - 1])) << "block " << k;
        line.put({kAck});
    }
    EXPECT_EQ(line.read(1300ms), Bytes{kEot});
    line.put({kNak});  // a lost EOT: sent again
    EXPECT_EQ(line.read(1300ms), Bytes{kEot});
    line.put({kAck});
    EXPECT_EQ(inst.state(), Instrument::State::Idle);
    // After the ACK of the EOT nothing more goes out.
    EXPECT_TRUE(line.read(1300ms).empty());
}

TEST(RecordsSender, NumbersGo255Then0Then1) {
    SimConfig cfg;
    cfg.records = brenvix::largeDemoRecords();
    Instrument inst(cfg);
    VirtualLine line(inst);
    const simtest::Download d = simtest::receiveAll(line);
    // At least 258 blocks are needed so that index 256 exists.
    ASSERT_GT(d.numbers.size(), 257u);
    EXPECT_EQ(d.numbers[0], 1);
    // Index 254 is block 255, index 255 is block 256, which wraps to 256 % 256 = 0, and index 256
    // is block 257, which gives 1.
    EXPECT_EQ(d.numbers[254], 255);
    EXPECT_EQ(d.numbers[255], 0);
    EXPECT_EQ(d.numbers[256], 1);
    EXPECT_EQ(d.payloads, brenvix::recordPayloads(cfg.records));
}

TEST(RecordsSender, NakResendsTheSameBlock) {
    Instrument inst(SimConfig{});
    VirtualLine line(inst);
    // After walkTo(3), block 2 has been ACKed, so the next read is block 3.
    walkTo(line, 3);
    const Bytes first = line.read();
    ASSERT_EQ(first.size(), 132u);
    // Byte 1 of a block is its number.
    EXPECT_EQ(first[1], 3);
    for (int i = 0; i < 3; ++i) {
        line.put({kNak});
        EXPECT_EQ(line.read(), first);
    }
    line.put({kAck});
    EXPECT_EQ(line.read()[1], 4);
}

TEST(RecordsSender, WhileRunningCtrlUIsANakNotGetPgm) {
    Instrument inst(SimConfig{});
    VirtualLine line(inst);
    walkTo(line, 2);
    const Bytes b = line.read();
    // 0x15 is the same byte as NAK. Mid-transfer it must resend block 2. In Idle the same byte is
    // the Get Pgm command, as the later tests show.
    line.put({0x15});
    EXPECT_EQ(line.read(), b);
}

TEST(RecordsSender, BreakInCancelsAndDropsAScheduledBlock) {
    SimConfig cfg;
    // Faults are keyed by block ordinal. Here block 2 is held back by Instrument::kStallDelay.
    cfg.faults[2] = Fault::Stall;
    Instrument inst(cfg);
    VirtualLine line(inst);
    walkTo(line, 2);
    line.put({0x03});  // before the stalled block has gone
    EXPECT_EQ(inst.state(), Instrument::State::Idle);
    // A 3000 ms read that stays empty shows the stalled block was dropped, not only delayed.
    EXPECT_TRUE(line.read(3000ms).empty());
    line.put({0x15});  // Get Pgm again
    EXPECT_EQ(line.read(), inst.config().program);
}

TEST(RecordsSender, ABlockEndsWhenItsLastByteIsHandedOverNotWhenItIsAskedFor) {
    SimConfig cfg;
    cfg.faults[2] = Fault::Stall;
    Instrument inst(cfg);
    VirtualLine line(inst);
    walkTo(line, 2);
    const auto asked = line.now();
    // The 2000 ms window outlasts the stall, and the 132-byte cap leaves the clock at the block's
    // last byte.
    ASSERT_EQ(line.read(2000ms, 132).size(), 132u);
    line.put({kAck});
    const auto& ends = inst.transfer().blockEnds;
    ASSERT_EQ(ends.size(), 2u);
    // ends[0] belongs to block 1, ends[1] to block 2. Block 2's end is the time it was asked for
    // plus the stall, not the time of the ACK.
    EXPECT_EQ(ends[1], asked + Instrument::kStallDelay);
}

TEST(RecordsSender, GiveUpSequenceEndsIt) {
    Instrument inst(SimConfig{});
    VirtualLine line(inst);
    walkTo(line, 4);
    line.put({0x03, kAck});  // what the receiver sends when it gives up
    EXPECT_EQ(inst.state(), Instrument::State::Idle);
    EXPECT_TRUE(line.read(2000ms).empty());
}

TEST(RecordsSender, OtherCommandBeforeTheFirstNakDisarms) {
    Instrument inst(SimConfig{});
    VirtualLine line(inst);
    line.put({0x02});
    line.read(300ms);
    // 0x10 is an ordinary command, answered with a "CHECKSUM:" line. Sent before the first NAK, it
    // also drops the armed state back to Idle.
    line.put({0x10});
    EXPECT_NE(simtest::text(line.read(300ms)).find("CHECKSUM:"), std::string::npos);
    EXPECT_EQ(inst.state(), Instrument::State::Idle);
}

TEST(RecordsSender, SilentInstrumentIgnoresTheRequest) {
    SimConfig cfg;
    // With this off, 0x02 gets no "NOW..." reply and the sender never arms.
    cfg.answerRecordsRequest = false;
    Instrument inst(cfg);
    VirtualLine line(inst);
    line.put({0x02});
    EXPECT_TRUE(line.read(2000ms).empty());
    EXPECT_EQ(inst.state(), Instrument::State::Idle);
}

TEST(RecordsSender, PlainXmodemSenderStartsOnTheFirstNak) {
    SimConfig cfg;
    cfg.plainXmodemSender = true;
    Instrument inst(cfg);
    VirtualLine line(inst);
    // No 0x02 is sent: this sender begins on the bare NAK, where the default instrument sends the
    // program instead.
    const simtest::Download d = simtest::receiveAll(line, /*sendRequest=*/false);
    EXPECT_EQ(d.payloads, brenvix::recordPayloads(cfg.records));
}

TEST(RecordsSender, DefaultInstrumentAnswersANakInIdleWithTheProgram) {
    Instrument inst(SimConfig{});
    VirtualLine line(inst);
    line.put({kNak});
    EXPECT_EQ(line.read(), inst.config().program);
}

TEST(RecordsSender, DuplicateThenAckGivesTheNextBlock) {
    SimConfig cfg;
    // Block 2 goes out once more after its ACK.
    cfg.faults[2] = Fault::Duplicate;
    Instrument inst(cfg);
    VirtualLine line(inst);
    walkTo(line, 3);  // block 2 has just been ACKed
    // After the ACK of block 2, the repeat of block 2 comes before block 3.
    EXPECT_EQ(line.read()[1], 2);
    line.put({kAck});  // a plain receiver acknowledges the repeat
    EXPECT_EQ(line.read()[1], 3);
}

TEST(RecordsSender, EachFaultFiresOnlyOnce) {
    SimConfig cfg;
    // The fault sits on block 1. The first download meets it and the receiver NAKs past it.
    cfg.faults[1] = Fault::BadChecksum;
    Instrument inst(cfg);
    VirtualLine line(inst);
    simtest::receiveAll(line);
    const simtest::Download again = simtest::receiveAll(line);
    // A second download on the same instrument needs only its starting NAK, so the fault did not
    // fire again.
    EXPECT_EQ(again.naks, 1);  // the second download is clean
    EXPECT_EQ(again.payloads, brenvix::recordPayloads(cfg.records));
}

// --- Faults, one row each: what the receiver sees where the fault fires, what a NAK (or, for
// Duplicate and LostAck, what follows) brings, and that a plain receiver still gets it all. ---

enum class Then { NakGivesBlock, NakGivesNext, NakGivesEot, ArrivesLate };

struct FaultCase {
    const char* name;
    Fault fault;
    // The 1-based block ordinal that the fault is set on, the same key as SimConfig::faults.
    int ordinal;
    bool large;        // LargeDemoRecords, for ordinals past the wrap
    bool afterItsAck;  // Duplicate and LostAck show only once the block has been ACKed
    std::function<bool(const Bytes& seen, const Bytes& good)> seen;  // the first 1300 ms
    Then then;
};

// gtest uses this to print a case by its name instead of dumping the struct's bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

// The predicate for the Duplicate rows: the repeat must equal the good block byte for byte.
bool same(const Bytes& s, const Bytes& g) {
    return s == g;
}

const FaultCase kFaults[] = {
    {"Drop", Fault::Drop, 3, false, false, [](const Bytes& s, const Bytes&) { return s.empty(); },
     Then::NakGivesBlock},
    {"BadChecksum", Fault::BadChecksum, 2, false, false,
     [](const Bytes& s, const Bytes& g) {
         // Frame, number, complement and payload (the first 131 bytes) are intact; only the
         // checksum byte differs.
         return s.size() == 132 && std::equal(g.begin(), g.begin() + 131, s.begin()) &&
                s[131] != g[131];
     },
     Then::NakGivesBlock},
    {"BadComplement", Fault::BadComplement, 1, false, false,
     [](const Bytes& s, const Bytes& g) {
         // Number and payload are intact; only the complement fails to match the number.
         return s.size() == 132 && s[0] == kSoh && s[1] == g[1] && s[2] != 255 - s[1] &&
                std::equal(g.begin() + 3, g.end(), s.begin() + 3);
     },
     Then::NakGivesBlock},
    {"WrongNumber", Fault::WrongNumber, 4, false, false,
     [](const Bytes& s, const Bytes& g) {
         // The number is one past the expected one, with a uint8_t wrap. Its complement matches
         // the wrong number, so only the number check catches it.
         return s.size() == 132 && s[1] == static_cast<uint8_t>(g[1] + 1) && s[2] == 255 - s[1] &&
                std::equal(g.begin() + 3, g.end(), s.begin() + 3);
     },
     Then::NakGivesBlock},
    {"Short", Fault::Short, 2, false, false,
     [](const Bytes& s, const Bytes& g) {
         // The block is cut to its first 100 bytes.
         return s.size() == 100 && std::equal(s.begin(), s.end(), g.begin());
     },
     Then::NakGivesBlock},
    {"Noise", Fault::Noise, 5, false, false,
     [](const Bytes& s, const Bytes& g) {
         // Noise puts 1 to 8 junk bytes in front of an intact block.
         if (s.size() <= g.size() || s.size() > g.size() + 8) {
             return false;
         }
         const size_t junk = s.size() - g.size();
         for (size_t i = 0; i < junk; ++i) {
             // The junk contains neither SOH nor EOT.
             if (s[i] == kSoh || s[i] == kEot) {
                 return false;
             }
         }
         // After the junk, the good block follows unchanged.
         return std::equal(g.begin(), g.end(), s.begin() + static_cast<ptrdiff_t>(junk));
     },
     Then::NakGivesBlock},
    {"Stall", Fault::Stall, 2, false, false, [](const Bytes& s, const Bytes&) { return s.empty(); },
     Then::ArrivesLate},
    {"EarlyEot", Fault::EarlyEot, 7, false, false,
     [](const Bytes& s, const Bytes&) { return s == Bytes{kEot}; }, Then::NakGivesEot},
    {"EarlyEotFirst", Fault::EarlyEot, 1, false, false,
     [](const Bytes& s, const Bytes&) { return s == Bytes{kEot}; }, Then::NakGivesEot},
    {"Duplicate", Fault::Duplicate, 2, false, true, same, Then::NakGivesNext},
    {"LostAck", Fault::LostAck, 3, false, true,
     [](const Bytes& s, const Bytes&) { return s.empty(); }, Then::NakGivesBlock},
    {"WrongNumberAtWrap", Fault::WrongNumber, 256, true, false,
     [](const Bytes& s, const Bytes& g) { return s.size() == 132 && g[1] == 0 && s[1] == 1; },
     Then::NakGivesBlock},
    {"DuplicateOf255", Fault::Duplicate, 255, true, true, same, Then::NakGivesNext},
    {"LostAckAfterWrap", Fault::LostAck, 257, true, true,
     [](const Bytes& s, const Bytes&) { return s.empty(); }, Then::NakGivesBlock},
};

// Each row builds its own config: large records when asked, plus the row's one fault at its
// ordinal.
class Faults : public ::testing::TestWithParam<FaultCase> {
  protected:
    SimConfig config() const {
        SimConfig cfg;
        if (GetParam().large) {
            cfg.records = brenvix::largeDemoRecords();
        }
        cfg.faults[GetParam().ordinal] = GetParam().fault;
        return cfg;
    }
};

TEST_P(Faults, WhatTheReceiverSeesOnTheWire) {
    const FaultCase& fc = GetParam();
    const SimConfig cfg = config();
    const auto payloads = brenvix::recordPayloads(cfg.records);
    // Payloads are indexed from 0, ordinals from 1.
    const Bytes good = expectedBlock(fc.ordinal, payloads[static_cast<size_t>(fc.ordinal - 1)]);
    // What follows the faulted block: the next block, or the EOT when the faulted block is the
    // last one.
    const Bytes next =
        static_cast<size_t>(fc.ordinal) < payloads.size()
            ? expectedBlock(fc.ordinal + 1, payloads[static_cast<size_t>(fc.ordinal)])
            : Bytes{kEot};
    Instrument inst(cfg);
    VirtualLine line(inst);
    walkTo(line, fc.ordinal);
    // For Duplicate and LostAck the block itself arrives intact; the fault shows only after its
    // ACK.
    if (fc.afterItsAck) {
        ASSERT_EQ(line.read(), good) << "the block itself goes out clean";
        line.put({kAck});
    }
    // t0 marks the start of the first read; only ArrivesLate uses it.
    const auto t0 = line.now();
    const Bytes seen = line.read(1300ms);
    EXPECT_TRUE(fc.seen(seen, good)) << "saw " << seen.size() << " bytes";

    switch (fc.then) {
        case Then::NakGivesBlock:
            line.put({kNak});
            EXPECT_EQ(line.read(), good);
            line.put({kAck});
            EXPECT_EQ(line.read(), next);
            break;
        // For Duplicate, a NAK after the repeat brings the next block, not the repeat again.
        case Then::NakGivesNext:
            line.put({kNak});
            EXPECT_EQ(line.read(), next);
            break;
        // The NAK after an early EOT gets the EOT again, and its ACK ends the transfer.
        case Then::NakGivesEot:
            line.put({kNak});
            EXPECT_EQ(line.read(), Bytes{kEot});
            line.put({kAck});
            EXPECT_EQ(inst.state(), Instrument::State::Idle);
            EXPECT_TRUE(inst.transfer().eotSent);
            break;
        case Then::ArrivesLate: {
            // It does come, later than a 1300 ms read waits and well before a second one ends.
            EXPECT_EQ(line.read(700ms, 132), good);
            // The stalled block lands after one 1300 ms window but before 2000 ms.
            EXPECT_GT(line.now() - t0, 1300ms);
            EXPECT_LT(line.now() - t0, 2000ms);
            break;
        }
    }
}

TEST_P(Faults, APlainReceiverStillGetsEverything) {
    const FaultCase& fc = GetParam();
    const SimConfig cfg = config();
    Instrument inst(cfg);
    VirtualLine line(inst);
    const simtest::Download d = simtest::receiveAll(line);
    auto expected = brenvix::recordPayloads(cfg.records);
    // An early EOT at ordinal k leaves only blocks 1 to k-1. EarlyEot at 7 gives 6 payloads;
    // EarlyEotFirst at 1 gives none.
    if (fc.fault == Fault::EarlyEot) {
        expected.resize(static_cast<size_t>(fc.ordinal - 1));
    }
    EXPECT_EQ(d.payloads, expected);
    EXPECT_TRUE(d.sawEot);
    EXPECT_EQ(inst.state(), Instrument::State::Idle);
}

// Test names come from each row's name field.
INSTANTIATE_TEST_SUITE_P(Table, Faults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LostAck, TheRepeatIsAcceptedAfterATimeoutLikeTheApplicationDoes) {
    // The application steps its expected number back after an empty read, so the repeat of
    // block N that follows is taken as new: the instrument must send block N again, not N+1.
    SimConfig cfg;
    // With LostAck on block 2, the instrument ignores block 2's ACK.
    cfg.faults[2] = Fault::LostAck;
    Instrument inst(cfg);
    VirtualLine line(inst);
    walkTo(line, 2);
    const Bytes b2 = line.read();
    line.put({kAck});
    // The ACK is lost, so the line stays silent for the whole 1300 ms window.
    EXPECT_TRUE(line.read(1300ms).empty());
    // The extra 500 ms stands for the application's pause before it NAKs again.
    line.advance(500ms);
    line.put({kNak});
    EXPECT_EQ(line.read(), b2);
    line.put({kAck});
    EXPECT_EQ(line.read()[1], 3);
    // Three ACKs are counted (block 1, the lost one and the one for the repeat), and two NAKs (the
    // starting one and the one after the silence).
    EXPECT_EQ(inst.transfer().acksReceived, 3);
    EXPECT_EQ(inst.transfer().naksReceived, 2);
}

}  // namespace

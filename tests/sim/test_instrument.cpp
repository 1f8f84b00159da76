// The instrument's commands, fed as bytes on a virtual line.
#include <gtest/gtest.h>

#include <regex>

#include "sim/instrument.h"
#include "virtual_line.h"

namespace {

using brenvix::Instrument;
using brenvix::SimConfig;
using simtest::Bytes;
using simtest::text;
using simtest::VirtualLine;
using namespace std::chrono_literals;

// Searches the bytes as text for the marker.
bool contains(const Bytes& b, const std::string& marker) {
    return text(b).find(marker) != std::string::npos;
}

// Sum of all bytes modulo 65536, the value CHECKSUM prints in four hex digits. For "10 X\r\n":
// 49+48+32+88+13+10 = 240, printed as 00F0.
unsigned sum16(const Bytes& b) {
    unsigned s = 0;
    for (uint8_t c : b) {
        s += c;
    }
    return s % 65536;
}

// Outside operate mode, 0x10 answers with CHECKSUM in four uppercase hex digits and with no EXIT.
// The regex captures those digits for the comparison.
TEST(Handshake, ChecksumOutsideOperateMode) {
    SimConfig cfg;
    cfg.program = {'1', '0', ' ', 'X', '\r', '\n'};
    Instrument inst(cfg);
    VirtualLine line(inst);
    line.put({0x10});
    const std::string reply = text(line.read(300ms));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(reply, m, std::regex("CHECKSUM: ([0-9A-F]{4})\r\n"))) << reply;
    EXPECT_EQ(std::stoul(m[1].str(), nullptr, 16), sum16(cfg.program));
    EXPECT_EQ(reply.find("EXIT"), std::string::npos);
}

// The same byte in operate mode answers EXIT instead of a checksum.
TEST(Handshake, OperateModeCtrlPSaysExit) {
    SimConfig cfg;
    cfg.operateMode = true;
    Instrument inst(cfg);
    VirtualLine line(inst);
    line.put({0x10});
    const Bytes reply = line.read(300ms);
    EXPECT_TRUE(contains(reply, "EXIT")) << text(reply);
    EXPECT_FALSE(contains(reply, "CHECKSUM:"));
}

// In operate mode, 0x18 asks (Y/N). 'Y' leaves operate mode, so a later 0x10 gets a checksum.
TEST(Handshake, ExitWithYesLeavesOperateMode) {
    SimConfig cfg;
    cfg.operateMode = true;
    Instrument inst(cfg);
    VirtualLine line(inst);
    line.put({0x18});
    EXPECT_TRUE(contains(line.read(300ms), "(Y/N) ?"));
    line.put({'Y'});
    EXPECT_TRUE(contains(line.read(300ms), "EXITED."));
    EXPECT_FALSE(inst.operateMode());
    line.put({0x10});
    EXPECT_TRUE(contains(line.read(300ms), "CHECKSUM:"));
}

// The first read swallows the question. 'N' keeps operate mode, so 0x10 still answers EXIT.
TEST(Handshake, ExitWithNoStaysInOperateMode) {
    SimConfig cfg;
    cfg.operateMode = true;
    Instrument inst(cfg);
    VirtualLine line(inst);
    line.put({0x18});
    line.read(300ms);
    line.put({'N'});
    EXPECT_FALSE(contains(line.read(300ms), "EXITED."));
    EXPECT_TRUE(inst.operateMode());
    line.put({0x10});
    EXPECT_TRUE(contains(line.read(300ms), "EXIT"));
}

// Outside operate mode, 0x18 asks nothing, and a following 'Y' is not taken as a yes.
TEST(Handshake, ExitOutsideOperateModeAsksNothing) {
    Instrument inst(SimConfig{});
    VirtualLine line(inst);
    line.put({0x18});
    EXPECT_FALSE(contains(line.read(300ms), "(Y/N) ?"));
    line.put({'Y'});
    EXPECT_FALSE(contains(line.read(300ms), "EXITED."));
}

TEST(Handshake, OperateCommandEntersOperateMode) {
    Instrument inst(SimConfig{});
    VirtualLine line(inst);
    line.put({0x0F});
    EXPECT_TRUE(contains(line.read(300ms), "OPERATING USER PROGRAM\r\n"));
    EXPECT_TRUE(inst.operateMode());
    line.put({0x10});
    EXPECT_TRUE(contains(line.read(300ms), "EXIT"));
}

struct CommandCase {
    const char* name;
    uint8_t byte;
    const char* marker;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class OneKeyCommands : public ::testing::TestWithParam<CommandCase> {};

// The two reads add up to exactly 400 ms. Nothing may arrive in the first 399 ms, and the reply
// must come by the 400th.
TEST_P(OneKeyCommands, AnswerAfterTheReplyDelayAndNotBefore) {
    SimConfig cfg;
    cfg.replyDelayMs = 400;
    Instrument inst(cfg);
    VirtualLine line(inst);
    line.put({GetParam().byte});
    EXPECT_TRUE(line.read(399ms).empty());
    const Bytes reply = line.read(1ms);
    EXPECT_TRUE(contains(reply, GetParam().marker)) << text(reply);
}

// With the default config, read(0ms) must already hold the reply.
TEST_P(OneKeyCommands, AnswerAtOnceWithoutADelay) {
    Instrument inst(SimConfig{});
    VirtualLine line(inst);
    line.put({GetParam().byte});
    EXPECT_TRUE(contains(line.read(0ms), GetParam().marker));
}

// Each marker is a piece of text the command's reply must contain, not its whole reply.
INSTANTIATE_TEST_SUITE_P(
    Table, OneKeyCommands,
    ::testing::Values(
        CommandCase{"Operate", 0x0F, "OPERATING USER PROGRAM\r\n"},
        CommandCase{"Checksum", 0x10, "CHECKSUM: "}, CommandCase{"SetTime", 0x14, "TIME"},
        CommandCase{"Firmware", 0x16, "FIRMWARE"}, CommandCase{"Erase", 0x05, "RECORDS ERASED\r\n"},
        CommandCase{"ProgramSend", 0x04, "NOW"}, CommandCase{"Records", 0x02, "NOW..."},
        CommandCase{"GetPgm", 0x15, "\r\n"}, CommandCase{"GetAsciiPgm", 0x01, "\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The typed time is echoed, and the CR confirms it and returns the instrument to Idle.
TEST(SetTime, DigitsAreEchoedAndCrConfirms) {
    Instrument inst(SimConfig{});
    VirtualLine line(inst);
    line.put({0x14});
    line.read(100ms);
    line.put({'1', '2', ':', '3', '0', '\r'});
    const std::string r = text(line.read(100ms));
    EXPECT_NE(r.find("12:30"), std::string::npos) << r;
    EXPECT_NE(r.find("TIME SET"), std::string::npos) << r;
    EXPECT_EQ(inst.state(), Instrument::State::Idle);
}

// After an erase, the download holds the layout payloads alone. Bytes 64 and 65 of the first
// payload hold the header's value count, which the AddRecords test below shows as 15 for three
// records; here both are zero.
TEST(Erase, EmptiesTheRecords) {
    Instrument inst(SimConfig{});
    VirtualLine line(inst);
    line.put({0x05});
    line.read(100ms);
    const simtest::Download d = simtest::receiveAll(line);
    ASSERT_EQ(d.payloads.size(), 6u);  // layout only, no value blocks
    EXPECT_EQ(d.payloads[0][64], 0);
    EXPECT_EQ(d.payloads[0][65], 0);
    EXPECT_TRUE(d.sawEot);
}

// Added records carry the demo's curves on from the last one ever made; a
// ring keeps the newest; the header's count follows.
TEST(AddRecords, RingKeepsTheNewestAndTheCurvesGoOn) {
    SimConfig config;
    // Ring of 250 holds demo records 50 to 299. Adding 30 makes records 300 to 329, so 80 to 329
    // stay: 250 records of five values, 1250 values in all.
    config.ringRecords = 250;  // fewer than the demo's 300: its newest 250 stay
    Instrument inst(config);
    ASSERT_EQ(inst.recordsHeld(), 250);
    inst.addRecords(30);
    ASSERT_EQ(inst.recordsHeld(), 250);
    const std::vector<float>& values = inst.config().records.values;
    // Five values a record: the first held is record 80 of the demo, the last record 329.
    EXPECT_EQ(std::vector<float>(values.begin(), values.begin() + 5),
              brenvix::demoRecordValues(5, 80, 1));
    EXPECT_EQ(std::vector<float>(values.end() - 5, values.end()),
              brenvix::demoRecordValues(5, 329, 1));
    EXPECT_EQ(inst.config().records.totalValues, 1250);
}

// Erase empties the memory, yet new records go on from the last ever made: three records numbered
// from 300, 15 values in the header.
TEST(AddRecords, AfterAnEraseTheMemoryHoldsOnlyTheNewOnes) {
    Instrument inst(SimConfig{});
    VirtualLine line(inst);
    line.put({0x05});
    line.read(100ms);
    inst.addRecords(3);
    EXPECT_EQ(inst.recordsHeld(), 3);
    EXPECT_EQ(inst.config().records.values, brenvix::demoRecordValues(5, 300, 3));
    const simtest::Download d = simtest::receiveAll(line);
    EXPECT_EQ(d.payloads[0][64], 15);  // the header counts 15 values
}

// --- Capture requests: the program goes out exactly as configured. ---

struct ProgramCase {
    const char* name;
    Bytes program;
};

// Appends numbered lines until there are at least n bytes, then cuts to exactly n, so the last
// line may end mid-way.
Bytes big(size_t n) {
    Bytes b;
    for (size_t i = 0; b.size() < n; ++i) {
        const std::string l = std::to_string(i * 10) + " PRINT \"LINE\"\r\n";
        b.insert(b.end(), l.begin(), l.end());
    }
    b.resize(n);
    return b;
}

void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << c.name;
}

class CaptureRequests : public ::testing::TestWithParam<ProgramCase> {};

// 0x15 returns the configured program byte for byte, with no line-end change and no stop at a zero
// byte.
TEST_P(CaptureRequests, CtrlUSendsProgramAsIs) {
    SimConfig cfg;
    cfg.program = GetParam().program;
    Instrument inst(cfg);
    VirtualLine line(inst);
    line.put({0x15});
    EXPECT_EQ(line.read(100ms), GetParam().program);
}

TEST_P(CaptureRequests, CtrlASendsAsciiProgramAsIs) {
    SimConfig cfg;
    cfg.asciiProgram = GetParam().program;
    Instrument inst(cfg);
    VirtualLine line(inst);
    line.put({0x01});
    EXPECT_EQ(line.read(100ms), GetParam().program);
}

// Covers each line-end order, bytes above 0x7F, zero bytes, and a 20500-byte program.
INSTANTIATE_TEST_SUITE_P(
    Table, CaptureRequests,
    ::testing::Values(ProgramCase{"CrLf", {'A', '\r', '\n', 'B', '\r', '\n'}},
                      ProgramCase{"LfCr", {'A', '\n', '\r', 'B', '\n', '\r'}},
                      ProgramCase{"CrOnly", {'A', '\r', 'B', '\r'}},
                      ProgramCase{"LfOnly", {'A', '\n', 'B', '\n'}},
                      ProgramCase{"Degree", {'2', '5', 0xDF, 'C', '\r', '\n', 0xB0}},
                      ProgramCase{"ZeroBytes", {'A', 0x00, 'B', '\r', '\n', 0x00}},
                      ProgramCase{"Large", big(20500)}),
    [](const auto& info) { return std::string(info.param.name); });

// One instrument answers both requests, each on a fresh line. Every CR must be followed by LF and
// every LF preceded by CR, and no byte may be zero.
TEST(CaptureRequests, DefaultProgramsHaveCrLfLines) {
    Instrument inst(SimConfig{});
    for (uint8_t request : {uint8_t{0x15}, uint8_t{0x01}}) {
        VirtualLine line(inst);
        line.put({request});
        const Bytes p = line.read(100ms);
        ASSERT_GT(p.size(), 80u);  // an ASCII capture of 80 bytes or fewer waits 7.5 s to end
        EXPECT_EQ(p[p.size() - 2], '\r');
        EXPECT_EQ(p.back(), '\n');
        for (size_t i = 0; i < p.size(); ++i) {
            if (p[i] == '\r') {
                EXPECT_EQ(p[i + 1], '\n');
            }
            if (p[i] == '\n') {
                EXPECT_EQ(p[i - 1], '\r');
            }
            EXPECT_NE(p[i], 0);
        }
    }
}

// The default ASCII listing carries the byte 0xDF somewhere.
TEST(CaptureRequests, DefaultAsciiListingHasTheDegreeByte) {
    Instrument inst(SimConfig{});
    VirtualLine line(inst);
    line.put({0x01});
    const Bytes p = line.read(100ms);
    EXPECT_NE(std::find(p.begin(), p.end(), 0xDF), p.end());
}

// --- Ctrl-D: receiving a program. ---

TEST(ProgramReceive, StoresEverythingUntilSilence) {
    Instrument inst(SimConfig{});
    VirtualLine line(inst);
    // The 600 ms wait moves on from the reply. Each byte then comes after a 1400 ms pause, under
    // the 1.5 s that ends reception. After the last byte, 1400 + 100 ms makes the 1.5 s, and the
    // stored program's checksum then must be the whole reply.
    line.put({0x04});
    EXPECT_TRUE(contains(line.read(300ms), "NOW"));
    line.advance(600ms);
    const Bytes program = {'1', '0', ' ', 'R', 'E', 'M', ' ', ' ', ' ', 'X', '\r', 0xDF, '\r'};
    for (uint8_t b : program) {
        line.put({b});
        line.advance(1400ms);  // long pauses, but each under 1.5 s
    }
    EXPECT_EQ(inst.storedProgram(), program);
    EXPECT_EQ(inst.state(), Instrument::State::ReceivingProgram);
    line.advance(100ms);  // now 1.5 s of silence
    EXPECT_EQ(inst.state(), Instrument::State::Idle);
    line.put({0x10});  // a command again, answered with the new program's checksum
    const std::string r = text(line.read(100ms));
    char expect[32];
    std::snprintf(expect, sizeof expect, "CHECKSUM: %04X\r\n", sum16(program));
    EXPECT_EQ(r, expect);
}

// While a program is being received, command bytes are stored like text and answered with nothing.
TEST(ProgramReceive, ControlBytesInTheTextAreStoredNotObeyed) {
    Instrument inst(SimConfig{});
    VirtualLine line(inst);
    line.put({0x04});
    line.read(100ms);
    line.put({0x10, 0x15, 0x02, 'A'});
    EXPECT_TRUE(line.read(100ms).empty());
    EXPECT_EQ(inst.storedProgram(), (Bytes{0x10, 0x15, 0x02, 'A'}));
}

// 0x03 ends reception and is not stored, so the 0x10 after it is obeyed as a command.
TEST(ProgramReceive, BreakInEndsIt) {
    Instrument inst(SimConfig{});
    VirtualLine line(inst);
    line.put({0x04});
    line.read(100ms);
    line.put({'A', 'B', 0x03, 0x10});
    EXPECT_EQ(inst.storedProgram(), (Bytes{'A', 'B'}));
    EXPECT_TRUE(contains(line.read(100ms), "CHECKSUM:"));
}

// With nothing sent, the 1.5 s counts from the Ctrl-D itself: still receiving at 1499 ms, idle at
// 1500, nothing stored.
TEST(ProgramReceive, SilenceCountsFromTheCtrlDWhenNothingComes) {
    Instrument inst(SimConfig{});
    VirtualLine line(inst);
    line.put({0x04});
    line.advance(1499ms);
    EXPECT_EQ(inst.state(), Instrument::State::ReceivingProgram);
    line.advance(1ms);
    EXPECT_EQ(inst.state(), Instrument::State::Idle);
    EXPECT_TRUE(inst.storedProgram().empty());
}

// --- Data of its own accord. ---

TEST(OwnAccord, BusyInstrumentSendsInEveryQuarterSecond) {
    SimConfig cfg;
    cfg.busy = true;
    Instrument inst(cfg);
    VirtualLine line(inst);
    // Twelve back-to-back 250 ms windows, 3 s in all, each must hold some data.
    for (int window = 0; window < 12; ++window) {
        EXPECT_FALSE(line.read(250ms).empty()) << "window " << window;
    }
}

TEST(OwnAccord, BusyLinesFollowTheSeed) {
    // Same seed, same bytes over one second; another seed, other bytes. The second also ends on a
    // line end.
    auto lines = [](uint32_t seed) {
        SimConfig cfg;
        cfg.busy = true;
        cfg.seed = seed;
        Instrument inst(cfg);
        VirtualLine line(inst);
        return line.read(1000ms);
    };
    const Bytes a = lines(7);
    EXPECT_EQ(a, lines(7));
    EXPECT_NE(a, lines(8));
    EXPECT_EQ(a.back(), '\n');
}

// With a 200 ms interval, operate mode gives five lines per 1000 ms, and outside it none. The 10
// ms reads swallow each command's own reply.
TEST(OwnAccord, OperateIntervalOnlyInOperateMode) {
    SimConfig cfg;
    cfg.operateIntervalMs = 200;
    Instrument inst(cfg);
    VirtualLine line(inst);
    EXPECT_TRUE(line.read(1000ms).empty());
    line.put({0x0F});
    line.read(10ms);
    const std::string data = text(line.read(1000ms));
    EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 5) << data;
    line.put({0x18, 'Y'});
    line.read(10ms);
    EXPECT_TRUE(line.read(1000ms).empty());
}

// A default instrument has nothing scheduled at all, not merely nothing due in 5 s.
TEST(OwnAccord, QuietInstrumentSendsNothing) {
    Instrument inst(SimConfig{});
    VirtualLine line(inst);
    EXPECT_TRUE(line.read(5000ms).empty());
    EXPECT_FALSE(inst.nextEvent().has_value());
}

// Injected bytes go out in call order, and at the current time, so read(0ms) gets them all.
TEST(Injected, BytesGoOutInOrder) {
    Instrument inst(SimConfig{});
    VirtualLine line(inst);
    inst.inject(Bytes{'a', 'b'}, line.now());
    inst.inject(Bytes{'c'}, line.now());
    EXPECT_EQ(line.read(0ms), (Bytes{'a', 'b', 'c'}));
}

// --- One byte at a time gives what one block gives. ---

struct FeedCase {
    const char* name;
    SimConfig cfg;
    Bytes bytes;
};

// Starts in operate mode, for the cases that begin with the exit handshake.
SimConfig operating() {
    SimConfig c;
    c.operateMode = true;
    return c;
}

void PrintTo(const FeedCase& c, std::ostream* os) {
    *os << c.name;
}

class FeedSplitting : public ::testing::TestWithParam<FeedCase> {};

TEST_P(FeedSplitting, OneByteAtATimeEqualsOneBlock) {
    // Both instruments are started at the same t0, and all bytes reach both at that instant, one
    // in a single call and the other a byte at a time. Output due in the next 10 s, state, mode,
    // stored program and transfer counters must all match.
    Instrument whole(GetParam().cfg), split(GetParam().cfg);
    const auto t0 = simtest::TimePoint{} + 1h;
    whole.start(t0);
    split.start(t0);
    whole.receive(GetParam().bytes, t0);
    for (uint8_t b : GetParam().bytes) {
        split.receive(std::span(&b, 1), t0);
    }
    EXPECT_EQ(whole.takeDue(t0 + 10s), split.takeDue(t0 + 10s));
    EXPECT_EQ(whole.state(), split.state());
    EXPECT_EQ(whole.operateMode(), split.operateMode());
    EXPECT_EQ(whole.storedProgram(), split.storedProgram());
    EXPECT_EQ(whole.transfer().blocksSent, split.transfer().blocksSent);
    EXPECT_EQ(whole.transfer().naksReceived, split.transfer().naksReceived);
}

// The Records case answers the download with 0x06 and 0x15 bytes, so that the block and NAK
// counters have something to compare.
INSTANTIATE_TEST_SUITE_P(
    Table, FeedSplitting,
    ::testing::Values(
        FeedCase{"Handshake", operating(), {0x10, 0x18, 'Y', 0x10, 0x16}},
        FeedCase{"HandshakeNo", operating(), {0x10, 0x18, 'N', 0x10}},
        FeedCase{"Commands", {}, {0x03, 0x0F, 0x14, '1', '2', '\r', 0x05, 0x15, 0x01}},
        FeedCase{"ProgramSend", {}, {0x04, '1', '0', ' ', 'A', '\r', '2', '0', '\r'}},
        FeedCase{"Records", {}, {0x02, 0x15, 0x06, 0x06, 0x15, 0x06, 0x03, 0x06, 0x15}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

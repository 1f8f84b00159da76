// The telnet layer over bytes alone: decoding, doubling, negotiation and the
// serial-line commands, with the wire values written out here.
#include "net/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ventaro::net {
namespace {

using Bytes = std::vector<uint8_t>;
using Kind = TelnetEvent::Kind;

// Everything one decoder gave back across its feeds. Comparing these results for whole and split
// input shows whether the decoder carries its state across calls.
struct Decoded {
    Bytes data;
    std::vector<TelnetEvent> events;
};

Decoded decodeWhole(const Bytes& wire) {
    Decoded out;
    TelnetDecoder decoder;
    decoder.feed(wire, &out.data, &out.events);
    return out;
}

// Each byte is fed alone, so every command, doubled IAC and subnegotiation is cut across separate
// calls.
Decoded decodeByteByByte(const Bytes& wire) {
    Decoded out;
    TelnetDecoder decoder;
    for (const uint8_t byte : wire) {
        decoder.feed(std::span(&byte, 1), &out.data, &out.events);
    }
    return out;
}

// name becomes the googletest parameter name, so it must hold only letters, digits and
// underscores.
struct DecodeCase {
    const char* name;
    Bytes wire;
    Bytes data;
    std::vector<TelnetEvent> events;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesTheDataAndEventsWholeOrAByteAtATime) {
    const DecodeCase& c = GetParam();
    for (const Decoded& got : {decodeWhole(c.wire), decodeByteByByte(c.wire)}) {
        EXPECT_EQ(got.data, c.data);
        EXPECT_EQ(got.events, c.events);
    }
}

// 0xff is IAC, 0xfb/0xfc/0xfd/0xfe are WILL/WONT/DO/DONT, 0xfa starts a subnegotiation and 0xf0
// ends it. In the subnegotiation case, ff ff inside the payload becomes one 0xff, giving payload
// 65 ff 01. A lone IAC at the end yields nothing, and other two-byte commands and a stray SE are
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Wire, Decode,
    ::testing::Values(
        DecodeCase{"PlainData", {'a', 0x00, 0x0d, 0xfe}, {'a', 0x00, 0x0d, 0xfe}, {}},
        DecodeCase{"DoubledIacIsOneData0xFF", {0x01, 0xff, 0xff, 0x02}, {0x01, 0xff, 0x02}, {}},
        DecodeCase{
            "Verbs",
            {0xff, 0xfb, 0x00, 'x', 0xff, 0xfc, 0x03, 0xff, 0xfd, 0x2c, 0xff, 0xfe, 0x01},
            {'x'},
            {{Kind::Will, 0, {}}, {Kind::Wont, 3, {}}, {Kind::Do, 44, {}}, {Kind::Dont, 1, {}}}},
        DecodeCase{"SubnegotiationUndoubled",
                   {0xff, 0xfa, 0x2c, 0x65, 0xff, 0xff, 0x01, 0xff, 0xf0, 'y'},
                   {'y'},
                   {{Kind::Sub, 44, {0x65, 0xff, 0x01}}}},
        DecodeCase{"OtherCommandsCarryNothing",
                   {'a', 0xff, 0xf1, 'b', 0xff, 0xf9, 0xff, 0xf0, 'c'},
                   {'a', 'b', 'c'},
                   {}},
        // An IAC followed by anything but SE still ends the subnegotiation.
        DecodeCase{"SubEndedByAnotherCommand",
                   {0xff, 0xfa, 0x2c, 0x06, 0xff, 0xfd, 0x00, 'z'},
                   {'z'},
                   {{Kind::Sub, 44, {0x06}}, {Kind::Do, 0, {}}}},
        DecodeCase{"IacAtTheEnd", {'a', 0xff}, {'a'}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The trailing 0xff of the first feed waits for the next byte. Paired with the next feed's first
// 0xff, it gives one data 0xff, and the remaining ff fb 03 decodes as WILL 3.
TEST(Decoder, IacLastInOneFeedJoinsTheNext) {
    TelnetDecoder decoder;
    Decoded got;
    const Bytes first{'a', 0xff};
    const Bytes second{0xff, 0xff, 0xfb, 0x03};
    decoder.feed(first, &got.data, &got.events);
    decoder.feed(second, &got.data, &got.events);
    EXPECT_EQ(got.data, (Bytes{'a', 0xff}));
    EXPECT_EQ(got.events, (std::vector<TelnetEvent>{{Kind::Will, 3, {}}}));
}

// The subnegotiation is opened and then given 1<<20 = 1,048,576 bytes of 'A' with no end. The
// stored payload stops at kMaxSubnegotiation, while openSubnegotiation still counts every byte
// taken. After SE, the counter returns to 0 and 'k' is ordinary data again.
TEST(Decoder, AnEndlessSubnegotiationKeepsItsMemoryBoundedAndCountsWhatItAte) {
    TelnetDecoder decoder;
    Decoded got;
    const Bytes start{0xff, 0xfa, 0x2c};
    decoder.feed(start, &got.data, &got.events);
    const Bytes noise(1 << 20, 0x41);
    decoder.feed(noise, &got.data, &got.events);
    EXPECT_TRUE(got.data.empty());  // none of it passes for data
    EXPECT_GE(decoder.openSubnegotiation(), noise.size());
    const Bytes end{0xff, 0xf0, 'k'};
    decoder.feed(end, &got.data, &got.events);
    ASSERT_EQ(got.events.size(), 1u);
    EXPECT_EQ(got.events[0].payload.size(), TelnetDecoder::kMaxSubnegotiation);
    EXPECT_EQ(got.data, Bytes{'k'});
    EXPECT_EQ(decoder.openSubnegotiation(), 0u);
}

// From a server that refused binary, a bare CR comes as CR NUL; every other
// NUL, and CR LF, are data. A CR at the end of one feed still pairs with the next.
TEST(Decoder, InTextModeTheNulAfterACrGoes) {
    // Only the NUL after a bare CR goes: 'a' CR NUL gives 'a' CR, and CR CR NUL gives CR CR. The
    // NUL after 'b', the NUL after a doubled 0xff, and CR LF all stay.
    const Bytes wire{'a', 0x0d, 0x00, 'b', 0x00, 0x0d, 0x0a, 0xff, 0xff, 0x00, 0x0d, 0x0d, 0x00};
    const Bytes text{'a', 0x0d, 'b', 0x00, 0x0d, 0x0a, 0xff, 0x00, 0x0d, 0x0d};
    // Split 0 feeds nothing first. Split 2 ends the first feed on the CR after 'a', and split 12
    // ends it on the final CR, so its NUL arrives in the second feed.
    for (const size_t split : {size_t(0), size_t(2), size_t(12)}) {
        TelnetDecoder decoder;
        decoder.setTextMode(true);
        Decoded got;
        decoder.feed(std::span(wire).first(split), &got.data, &got.events);
        decoder.feed(std::span(wire).subspan(split), &got.data, &got.events);
        EXPECT_EQ(got.data, text) << "split at " << split;
    }
    // Out of text mode every NUL is data.
    EXPECT_EQ(decodeWhole(wire).data,
              (Bytes{'a', 0x0d, 0x00, 'b', 0x00, 0x0d, 0x0a, 0xff, 0x00, 0x0d, 0x0d, 0x00}));
}

// Each 0xff becomes two wire bytes, so the five data bytes end on the wire at 1, 3, 4, 6 and 8.
// Sending 2 covers only the first whole byte, and 3 covers two. A count of 9, past the wire
// length, still gives all 5.
TEST(Escape, DoublesEvery0xFFAndCountsWholeBytesOfAPartialSend) {
    const Bytes data{0x01, 0xff, 0x02, 0xff, 0xff};
    Bytes wire;
    appendEscaped(data, &wire);
    EXPECT_EQ(wire, (Bytes{0x01, 0xff, 0xff, 0x02, 0xff, 0xff, 0xff, 0xff}));
    // Wire bytes sent -> data bytes whose whole encoding went out.
    const std::pair<size_t, size_t> cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 3},
                                               {5, 3}, {6, 4}, {7, 4}, {8, 5}, {9, 5}};
    for (const auto& [sent, whole] : cases) {
        EXPECT_EQ(escapedPrefix(data, sent), whole) << sent << " wire bytes";
    }
}

// Each CR is followed by a NUL, and a CR inside the data is not treated differently. The four data
// bytes end on the wire at 2, 4, 6 and 7, so 1 wire byte covers 0 data bytes and 5 covers 2.
TEST(Escape, InTextModeACrGoesAsCrNul) {
    const Bytes data{0x0d, 0xff, 0x0d, 0x0a};
    Bytes wire;
    appendEscaped(data, &wire, true);
    EXPECT_EQ(wire, (Bytes{0x0d, 0x00, 0xff, 0xff, 0x0d, 0x00, 0x0a}));
    const std::pair<size_t, size_t> cases[] = {{1, 0}, {2, 1}, {4, 2}, {5, 2}, {6, 3}, {7, 4}};
    for (const auto& [sent, whole] : cases) {
        EXPECT_EQ(escapedPrefix(data, sent, true), whole) << sent << " wire bytes";
    }
}

// start offers WILL for options 0, 3 and 44 and asks DO for 0 and 3, three bytes per request.
TEST(Options, StartOffersAndAsksForTheOptionsWeUse) {
    TelnetOptions options;
    EXPECT_EQ(options.start(), (Bytes{0xff, 0xfb, 0x00, 0xff, 0xfb, 0x03, 0xff, 0xfb, 0x2c, 0xff,
                                      0xfd, 0x00, 0xff, 0xfd, 0x03}));
    // Option 44 has only been offered, and no reply has arrived, so it is not settled yet.
    EXPECT_FALSE(options.localSettled(44));
}

struct NegotiationCase {
    const char* name;
    std::vector<TelnetEvent> received;
    Bytes replies;
};

class Negotiation : public ::testing::TestWithParam<NegotiationCase> {};

// start() comes first so that replies to its requests count as answers rather than as new
// requests.
TEST_P(Negotiation, AnswersOnlyChangesAndRefusesOnce) {
    TelnetOptions options;
    options.start();
    Bytes replies;
    for (const TelnetEvent& event : GetParam().received) {
        options.receive(event, &replies);
    }
    EXPECT_EQ(replies, GetParam().replies);
}

// Each case's replies are the exact bytes sent back: ff fc is WONT, ff fe is DONT and ff fb is
// WILL, followed by the option. In the last case, DONT 0 is acknowledged with WONT 0, and the next
// DO 0 is agreed to again with WILL 0.
INSTANTIATE_TEST_SUITE_P(
    Server, Negotiation,
    ::testing::Values(
        // Answers to our own requests need no answer of ours.
        NegotiationCase{"AgreesToWhatWeAsked",
                        {{Kind::Do, 44, {}}, {Kind::Do, 0, {}}, {Kind::Will, 0, {}}},
                        {}},
        NegotiationCase{"RefusesAnUnknownOptionOnceHoweverOftenAsked",
                        {{Kind::Do, 24, {}},
                         {Kind::Do, 24, {}},
                         {Kind::Will, 1, {}},
                         {Kind::Will, 1, {}},
                         {Kind::Do, 24, {}}},
                        {0xff, 0xfc, 24, 0xff, 0xfe, 1}},
        NegotiationCase{"TurnedOffOptionIsAcknowledgedOnce",
                        {{Kind::Will, 3, {}}, {Kind::Wont, 3, {}}, {Kind::Wont, 3, {}}},
                        {0xff, 0xfe, 3}},
        NegotiationCase{
            "ReofferedAfterOffIsTakenAgain",
            {{Kind::Do, 0, {}}, {Kind::Dont, 0, {}}, {Kind::Do, 0, {}}, {Kind::Do, 0, {}}},
            {0xff, 0xfc, 0, 0xff, 0xfb, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Offers and requests come in for all 256 options repeatedly, 200,000 events in all. The bound is
// two directions times 256 options times 3 bytes per answer, which is 1,536 bytes.
TEST(Options, AServerThatRepeatsItselfForeverGetsABoundedAnswer) {
    TelnetOptions options;
    options.start();
    Bytes replies;
    for (int round = 0; round < 100000; ++round) {
        const auto option = uint8_t(round % 256);
        options.receive({Kind::Will, option, {}}, &replies);
        options.receive({Kind::Do, option, {}}, &replies);
    }
    // At most one answer per option and direction.
    EXPECT_LE(replies.size(), 2u * 256u * 3u);
}

TEST(ComPort, SettingsRequestIsTheFiveCommandsWithTheirValues) {
    ComPortSettings settings;
    const Bytes request = settings.request({115200, 'E', 7, 2});
    // 115200 is 0x0001c200, sent as four big-endian bytes. Commands 1 to 5 are the RFC 2217
    // settings for baud rate, data size, parity, stop size and control. Parity 3 means even and
    // control 1 means no flow control, as noted beside them.
    const Bytes expected{
        0xff, 0xfa, 44, 1, 0x00, 0x01, 0xc2, 0x00, 0xff, 0xf0,  // 115200
        0xff, 0xfa, 44, 2, 7,    0xff, 0xf0,                    // 7 bits
        0xff, 0xfa, 44, 3, 3,    0xff, 0xf0,                    // even
        0xff, 0xfa, 44, 4, 2,    0xff, 0xf0,                    // two stop bits
        0xff, 0xfa, 44, 5, 1,    0xff, 0xf0,                    // no flow control
    };
    EXPECT_EQ(request, expected);
    EXPECT_TRUE(settings.awaiting());
}

// 0x0001ff00 goes out as 00 01 ff 00. Its 0xff is doubled, so the rate command is 11 bytes instead
// of 10.
TEST(ComPort, ARateWith0xFFInItIsDoubled) {
    ComPortSettings settings;
    const Bytes request = settings.request({0x0001ff00, 'O', 8, 1});
    const Bytes rate(request.begin(), request.begin() + 11);
    EXPECT_EQ(rate, (Bytes{0xff, 0xfa, 44, 1, 0x00, 0x01, 0xff, 0xff, 0x00, 0xff, 0xf0}));
}

TEST(ComPort, AnswersClearWhatIsAwaitedAndNoticesAreIgnored) {
    ComPortSettings settings;
    settings.request({9600, 'N', 8, 1});
    // The server answers each setting with its command number plus 100. 101 carries 00 00 25 80,
    // which is 9600. Notices 106 and 107, another option's subnegotiation, an empty payload and a
    // WILL are not answers.
    const std::vector<TelnetEvent> answers{
        {Kind::Sub, 44, {101, 0x00, 0x00, 0x25, 0x80}},
        {Kind::Sub, 44, {102, 8}},
        {Kind::Sub, 44, {106, 0x60}},  // a line state notice
        {Kind::Sub, 44, {107, 0x30}},  // a modem state notice
        {Kind::Sub, 44, {103, 1}},
        {Kind::Sub, 24, {104, 1}},  // another option's subnegotiation
        {Kind::Sub, 44, {104, 1}},
        {Kind::Sub, 44, {}},
        {Kind::Will, 105, {}},
    };
    for (const TelnetEvent& answer : answers) {
        settings.receive(answer);
    }
    // Answers 101 to 104 have arrived, but 105 has not, so the control setting is still awaited.
    EXPECT_TRUE(settings.awaiting());
    EXPECT_EQ(settings.unanswered(), "SET-CONTROL");
    EXPECT_EQ(settings.answeredBaud(), 9600);
    settings.receive({Kind::Sub, 44, {105, 1}});
    EXPECT_FALSE(settings.awaiting());
    EXPECT_EQ(settings.unanswered(), "");
}

}  // namespace
}  // namespace ventaro::net

// The network port against scripted servers on the loopback: a good one, a
// silent one, and ones that break the rules. Waits run on a fast clock.
#include "net/any_port.h"
#include "net/network_port.h"
#include "tests/net/fake_server.h"
#include "tests/support/test_clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <thread>

namespace ventaro::testing {
namespace {

using namespace std::chrono_literals;

// The sequence the port is expected to send first on an rfc2217 name. Scripts wait for it before
// answering, and its length bounds the reply size in the noise test.
const Bytes kOurOffer = wire(
    {0xff, 0xfb, 0x00, 0xff, 0xfb, 0x03, 0xff, 0xfb, 0x2c, 0xff, 0xfd, 0x00, 0xff, 0xfd, 0x03});
// A reply that accepts the offer; only scripts that send it receive settings afterwards.
const Bytes kServerAgrees = wire(
    {0xff, 0xfd, 0x2c, 0xff, 0xfd, 0x00, 0xff, 0xfb, 0x00, 0xff, 0xfd, 0x03, 0xff, 0xfb, 0x03});
// SET-CONTROL: no flow control, the last of the settings we send.
const Bytes kSetControl = wire({0xff, 0xfa, 0x2c, 0x05, 0x01, 0xff, 0xf0});

// The serial port subnegotiations in what the client sent: command and value, undoubled.
std::vector<Bytes> comPortCommands(const Bytes& in) {
    // Each search finds a 0xff 0xfa 0x2c start and collects bytes up to an 0xff followed by 0xf0.
    // A doubled 0xff inside is kept once by stepping over its twin. E.g. ff fa 2c 01 00 ff ff ff
    // f0 gives the command 01 00 ff. An unterminated one takes the rest of the input.
    std::vector<Bytes> commands;
    const Bytes start = wire({0xff, 0xfa, 0x2c});
    for (auto at = std::search(in.begin(), in.end(), start.begin(), start.end()); at != in.end();
         at = std::search(at, in.end(), start.begin(), start.end())) {
        Bytes command;
        for (at += 3; at != in.end() && !(*at == 0xff && at + 1 != in.end() && at[1] == 0xf0);
             ++at) {
            command.push_back(*at);
            at += *at == 0xff ? 1 : 0;
        }
        commands.push_back(command);
    }
    return commands;
}

// A port server that takes the option and answers each setting with its code plus 100.
FakeServer::Script answeringServer(bool answerControl) {
    // The script waits until the last setting has arrived, then answers each command in order.
    // Each answer has its first byte raised by 100 and any 0xff in the value doubled; e.g. a
    // received 3 2 goes back as 103 2. With answerControl false, command 5 gets no answer.
    return [answerControl](FakeServer& server) {
        server.receiveUntil([](const Bytes& in) { return contains(in, kOurOffer); });
        server.send(kServerAgrees);
        server.receiveUntil([](const Bytes& in) { return contains(in, kSetControl); });
        for (Bytes command : comPortCommands(server.received())) {
            if (command[0] == 5 && !answerControl) {
                continue;
            }
            command[0] = uint8_t(command[0] + 100);
            Bytes answer = wire({0xff, 0xfa, 0x2c});
            for (const uint8_t b : command) {
                answer.push_back(b);
                if (b == 0xff) {
                    answer.push_back(b);
                }
            }
            answer.insert(answer.end(), {0xff, 0xf0});
            server.send(answer);
        }
    };
}

class NetworkPortTest : public ::testing::Test {
  protected:
    // lastReadOk_ keeps readFor's result, so a test can tell whether a read ended in failure; the
    // returned buffer is cut to the bytes that actually came.
    Bytes readExactly(size_t count, std::chrono::milliseconds timeout = 20s) {
        Bytes buffer(count);
        size_t got = 0;
        lastReadOk_ = port_.readFor(buffer, &got, timeout, timeout);
        buffer.resize(got);
        return buffer;
    }

    // Declared before port_ so the clock exists when port_ is built from it, since members are
    // built in declaration order.
    std::unique_ptr<plat::Clock> clock_ = makeTestClock(testClockSpeed());
    net::NetworkPort port_{*clock_};
    bool lastReadOk_ = false;
};

// The first expected command carries 115200 as four big-endian bytes, 00 01 c2 00, after the
// command byte. The list also fixes the order of the five settings.
TEST_F(NetworkPortTest, SettingsGoToTheServerAndItsAnswersAreTaken) {
    FakeServer server(answeringServer(true));
    ASSERT_TRUE(port_.open(server.name("rfc2217")));
    ASSERT_TRUE(port_.configure({115200, 'O', 7, 2}));
    EXPECT_EQ(port_.notice(), "");
    const std::vector<Bytes> sent = comPortCommands(server.received());
    const std::vector<Bytes> expected{wire({1, 0x00, 0x01, 0xc2, 0x00}), wire({2, 7}), wire({3, 2}),
                                      wire({4, 2}), wire({5, 1})};
    EXPECT_EQ(sent, expected);
    ASSERT_TRUE(port_.lineSettings());
    EXPECT_EQ(port_.lineSettings()->baud, 115200);
}

// The server answers every setting except control. configure still succeeds, and the notice names
// only the unanswered setting, not the baud rate.
TEST_F(NetworkPortTest, AnUnansweredSettingIsWaitedForABoundedWhileAndSaidOnce) {
    FakeServer server(answeringServer(false));
    ASSERT_TRUE(port_.open(server.name("rfc2217")));
    EXPECT_TRUE(port_.configure({9600, 'N', 8, 1}));
    EXPECT_NE(port_.notice().find("SET-CONTROL"), std::string::npos) << port_.notice();
    EXPECT_EQ(port_.notice().find("SET-BAUDRATE"), std::string::npos) << port_.notice();
}

// This server never answers the offer. Its doubled 0xff must arrive as a single data byte once the
// client's "go" has been seen.
TEST_F(NetworkPortTest, ASilentServerStillCarriesTheDataAndTheUserIsTold) {
    FakeServer server([](FakeServer& s) {
        s.receiveUntil([](const Bytes& in) { return contains(in, text("go")); });
        s.send(wire({'a', 'b', 0xff, 0xff, 'c'}));
    });
    ASSERT_TRUE(port_.open(server.name("rfc2217")));
    EXPECT_TRUE(port_.configure({9600, 'N', 8, 1}));
    EXPECT_NE(port_.notice().find("not sent"), std::string::npos) << port_.notice();
    // Refused, the option gets no settings on the wire.
    EXPECT_TRUE(comPortCommands(server.received()).empty());
    ASSERT_TRUE(port_.write(text("go")));
    EXPECT_EQ(readExactly(4), wire({'a', 'b', 0xff, 'c'}));
}

// The pieces split escape sequences across segments sent 20 ms apart. The data among them is a, a
// doubled 0xff, b and c, and every other byte is negotiation the reader must drop. The written
// 0xff must reach the server doubled.
TEST_F(NetworkPortTest, DataIsUndoubledAcrossReadsAndDoubledOnTheWayOut) {
    FakeServer server([](FakeServer& s) {
        s.receiveUntil([](const Bytes& in) { return contains(in, kOurOffer); });
        s.send(kServerAgrees);
        s.receiveUntil([](const Bytes& in) { return contains(in, text("go")); });
        // IAC as the last byte of one segment, what it begins in the next.
        for (const Bytes& piece :
             {wire({'a', 0xff}), wire({0xff, 'b', 0xff}), wire({0xfb, 0x03, 0xff}),
              wire({0xfa, 0x2c, 0x6a}), wire({0x60, 0xff, 0xf0, 'c'})}) {
            s.send(piece);
            std::this_thread::sleep_for(20ms);  // the server's pace, not a wait for an outcome
        }
    });
    ASSERT_TRUE(port_.open(server.name("rfc2217")));
    ASSERT_TRUE(port_.write(wire({'g', 'o', 0xff})));
    EXPECT_EQ(readExactly(4), wire({'a', 0xff, 'b', 'c'}));
    EXPECT_TRUE(server.waitFor([](const Bytes& in) {
        return contains(in, wire({'g', 'o', 0xff, 0xff}));
    }));
}

// Each round is 100000 eight-byte groups over option values 100 to 149, 800000 bytes, sent up to
// three times. The bound allows the 15-byte offer plus 6 bytes for each of the 50 values, 315
// bytes in all.
TEST_F(NetworkPortTest, EndlessNegotiationAndMegabytesOfNoiseLeaveTheDataIntact) {
    FakeServer server([](FakeServer& s) {
        s.receiveUntil([](const Bytes& in) { return contains(in, kOurOffer); });
        Bytes noise;
        for (int i = 0; i < 100000; ++i) {
            const auto option = uint8_t(100 + i % 50);
            noise.insert(noise.end(), {0xff, 0xfb, option, 0xff, 0xfd, option, 0xff, 0xf1});
        }
        for (int round = 0; round < 3 && s.send(noise); ++round) {
        }
        s.send(text("END"));
    });
    ASSERT_TRUE(port_.open(server.name("rfc2217")));
    EXPECT_EQ(readExactly(3, 60s), text("END"));
    // One refusal per option and direction at most, whatever was asked how often.
    EXPECT_LE(server.received().size(), kOurOffer.size() + 50 * 6);
}

// After "ok", a subnegotiation starts and 4 MiB of one byte follow with no end marker. The
// one-byte read must fail without returning any of it, and the notice must say the server broke.
TEST_F(NetworkPortTest, ASubnegotiationThatNeverEndsIsABrokenServer) {
    FakeServer server([](FakeServer& s) {
        s.receiveUntil([](const Bytes& in) { return contains(in, kOurOffer); });
        s.send(kServerAgrees);
        s.send(text("ok"));
        s.send(wire({0xff, 0xfa, 0x2c}));
        s.send(Bytes(size_t(4) << 20, 0x41));
    });
    ASSERT_TRUE(port_.open(server.name("rfc2217")));
    EXPECT_EQ(readExactly(2), text("ok"));
    const Bytes rest = readExactly(1, 60s);
    EXPECT_FALSE(lastReadOk_);
    EXPECT_TRUE(rest.empty());  // none of it passed for data
    EXPECT_NE(port_.notice().find("broke"), std::string::npos) << port_.notice();
}

// The script waits for the 'x', so the connection is up, then sends three bytes and closes. A read
// for ten ends early with those three and reports failure.
TEST_F(NetworkPortTest, AClosedConnectionEndsTheReadWithWhatCameBefore) {
    FakeServer server([](FakeServer& s) {
        s.receiveUntil([](const Bytes& in) { return !in.empty(); });
        s.send(text("abc"));
        s.closeNow();
    });
    ASSERT_TRUE(port_.open(server.name("tcp")));
    ASSERT_TRUE(port_.writeByte('x'));
    EXPECT_EQ(readExactly(10), text("abc"));
    EXPECT_FALSE(lastReadOk_);
}

// A counted read sleeps until its count can be there; one that comes up
// short still ends with every byte that came.
TEST_F(NetworkPortTest, ACountedReadThatComesUpShortReturnsEverythingThatCame) {
    // The 20 ms gap splits the reply into two segments. With an 8-byte buffer and a 1500 ms read
    // timeout, read still returns true and all three bytes.
    FakeServer server([](FakeServer& s) {
        s.receiveUntil([](const Bytes& in) { return !in.empty(); });
        s.send(text("ab"));
        std::this_thread::sleep_for(20ms);  // the server's pace, not a wait for an outcome
        s.send(text("c"));
    });
    ASSERT_TRUE(port_.open(server.name("tcp")));
    ASSERT_TRUE(port_.writeByte('x'));
    port_.setReadTimeout(1500ms);
    Bytes buffer(8);
    size_t got = 0;
    EXPECT_TRUE(port_.read(buffer, &got));
    buffer.resize(got);
    EXPECT_EQ(buffer, text("abc"));
}

// The server reads three bytes before replying. So the written 0xff bytes must not be doubled on
// plain TCP, and the reply's bytes, which look like negotiation, must reach the reader unchanged.
TEST_F(NetworkPortTest, PlainTcpCarriesTheBytesAsTheyAreAndSaysSettingsAreNotSent) {
    FakeServer server([](FakeServer& s) {
        s.receiveUntil([](const Bytes& in) { return in.size() >= 3; });
        s.send(wire({0xff, 0xfb, 0x01, 0xff}));
    });
    ASSERT_TRUE(port_.open(server.name("TCP")));
    EXPECT_TRUE(port_.configure({9600, 'N', 8, 1}));
    EXPECT_NE(port_.notice().find("plain TCP"), std::string::npos) << port_.notice();
    ASSERT_TRUE(port_.write(wire({0xff, 0x00, 0xff})));
    EXPECT_EQ(readExactly(4), wire({0xff, 0xfb, 0x01, 0xff}));
    EXPECT_EQ(server.received(), wire({0xff, 0x00, 0xff}));
}

// With binary refused both ways, an outgoing CR gains a NUL after it. An incoming CR NUL becomes a
// lone CR, and a NUL that does not follow a CR is kept as data.
TEST_F(NetworkPortTest, AServerThatRefusesBinaryGetsCrNulBothWaysAndTheUserIsTold) {
    FakeServer server([](FakeServer& s) {
        s.receiveUntil([](const Bytes& in) { return contains(in, kOurOffer); });
        // The serial port option and no go-ahead, but binary neither way.
        s.send(wire({0xff, 0xfd, 0x2c, 0xff, 0xfe, 0x00, 0xff, 0xfc, 0x00, 0xff, 0xfd, 0x03, 0xff,
                     0xfb, 0x03}));
        s.receiveUntil([](const Bytes& in) { return contains(in, text("go")); });
        s.send(wire({'a', 0x0d, 0x00, 'b', 0x00}));
    });
    ASSERT_TRUE(port_.open(server.name("rfc2217")));
    ASSERT_TRUE(port_.write(wire({'g', 'o', 0x0d})));
    EXPECT_EQ(readExactly(4), wire({'a', 0x0d, 'b', 0x00}));
    EXPECT_TRUE(server.waitFor([](const Bytes& in) {
        return contains(in, wire({'g', 'o', 0x0d, 0x00}));
    }));
    EXPECT_NE(port_.notice().find("refused binary"), std::string::npos) << port_.notice();
}

// Reading one byte makes sure the old data has arrived. discardInput must then drop the other
// seven and send the purge command the script waits for before it sends "new".
TEST_F(NetworkPortTest, DiscardDropsWhatCameAndAsksTheServerToPurge) {
    FakeServer server([](FakeServer& s) {
        s.receiveUntil([](const Bytes& in) { return contains(in, kOurOffer); });
        s.send(kServerAgrees);
        s.send(text("old data"));
        s.receiveUntil([](const Bytes& in) {
            return contains(in, wire({0xff, 0xfa, 0x2c, 0x0c, 0x01, 0xff, 0xf0}));
        });
        s.send(text("new"));
    });
    ASSERT_TRUE(port_.open(server.name("rfc2217")));
    EXPECT_EQ(readExactly(1), text("o"));
    ASSERT_TRUE(port_.discardInput());
    EXPECT_EQ(readExactly(3), text("new"));
}

// The server never sends anything and the read's limit is an hour, so it can end only through
// abortReads from the other thread. It must end true with no bytes.
TEST_F(NetworkPortTest, AbortEndsAWaitingReadAtOnce) {
    FakeServer server([](FakeServer&) {});
    ASSERT_TRUE(port_.open(server.name("tcp")));
    std::thread aborter([&] {
        std::this_thread::sleep_for(50ms);  // lets the read begin; the result does not depend on it
        port_.abortReads();
    });
    Bytes buffer(8);
    size_t got = 0;
    EXPECT_TRUE(port_.readFor(buffer, &got, std::chrono::hours(1), 1s, port_.abortMark()));
    EXPECT_EQ(got, 0u);
    aborter.join();
}

// device is a function so that closedPort runs when each test runs, not when the table is built.
struct FailureCase {
    const char* name;
    std::function<std::string()> device;
    plat::PortError error;
    int reason;
};

class OpenFailure : public NetworkPortTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OpenFailure, SaysWhyInTheSystemsWords) {
    plat::PortError error = plat::PortError::None;
    int reason = 0;
    EXPECT_FALSE(port_.open(GetParam().device(), &error, &reason));
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(reason, GetParam().reason);
    EXPECT_FALSE(port_.isOpen());
}

std::string closedPort() {
    // The temporary server is destroyed at the end of the full expression, which closes its
    // listener, so the name points at a port nothing listens on.
    const std::string name = FakeServer([](FakeServer&) {}).name("tcp");
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Open, OpenFailure,
    ::testing::Values(FailureCase{"Refused", closedPort, plat::PortError::Io, ECONNREFUSED},
                      FailureCase{"UnknownHost",
                                  [] { return std::string("tcp://no-such-host.invalid:2000"); },
                                  plat::PortError::UnknownHost, 0},
                      FailureCase{"NotANetworkName", [] { return std::string("tcp://x"); },
                                  plat::PortError::NotFound, EINVAL}),
    [](const auto& info) { return std::string(info.param.name); });

// A listener whose queue is full lets a connection's handshake go unanswered.
TEST_F(NetworkPortTest, AServerThatNeverTakesTheConnectionTimesOut) {
    // The filler's connection is never accepted and keeps the queue full, so the port's own
    // connect gets no answer and open must end with ETIMEDOUT.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    plat::PortError error = plat::PortError::None;
    int reason = 0;
    EXPECT_FALSE(
        port_.open("tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), &error, &reason));
    EXPECT_EQ(error, plat::PortError::Io);
    EXPECT_EQ(reason, ETIMEDOUT);
    ::close(filler);
    ::close(listener);
}

// A tcp name opens the network kind, which reports that settings are not sent. A /dev path goes to
// the tty kind, whose failure leaves the port closed. The script sends without waiting for the
// client to write.
TEST(AnyPort, PicksItsKindFromTheName) {
    const auto clock = makeTestClock(testClockSpeed());
    net::AnyPort port(*clock);
    FakeServer server([](FakeServer& s) { s.send(text("hi")); });
    ASSERT_TRUE(port.open(server.name("tcp")));
    EXPECT_TRUE(port.configure({9600, 'N', 8, 1}));
    EXPECT_NE(port.notice().find("plain TCP"), std::string::npos) << port.notice();
    Bytes buffer(2);
    size_t got = 0;
    EXPECT_TRUE(port.readFor(buffer, &got, 20s, 20s));
    EXPECT_EQ(buffer, text("hi"));
    plat::PortError error = plat::PortError::None;
    EXPECT_FALSE(port.open("/dev/no-such-device-here", &error));
    EXPECT_EQ(error, plat::PortError::NotFound);  // the tty kind's answer
    EXPECT_FALSE(port.isOpen());
}

}  // namespace
}  // namespace ventaro::testing

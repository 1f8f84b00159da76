// The simulator on a real pseudo-terminal: the test opens the slave as the application would.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "sim/simulator.h"
#include "virtual_line.h"

namespace {

using brenvix::SimConfig;
using brenvix::Simulator;
using simtest::Bytes;
using simtest::text;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The application's end of the line: the slave, raw, non-blocking.
class Port {
  public:
    // O_NOCTTY keeps the slave from becoming the test process's controlling terminal, and
    // O_NONBLOCK means readUntil waits in poll rather than in read. If open fails, fd_ stays -1
    // and ok() reports false, so callers check ok() before using the port.
    explicit Port(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ >= 0) {
            // cfmakeraw turns off canonical input, echo and output processing, so bytes pass
            // unchanged both ways; the tcgetattr and tcsetattr results are not checked.
            termios t{};
            ::tcgetattr(fd_, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~Port() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // A failed ASSERT_EQ here returns only from this method, and the calling test goes on after a
    // short write.
    void write(const Bytes& b) {
        ASSERT_EQ(::write(fd_, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }

    // Reads until `done(what was read)` holds or the deadline passes.
    Bytes readUntil(const std::function<bool(const Bytes&)>& done,
                    std::chrono::milliseconds limit) {
        // The predicate is checked before the first read as well, so one that already holds on an
        // empty buffer returns nothing at once.
        Bytes got;
        const auto deadline = Clock::now() + limit;
        while (!done(got)) {
            // The remaining time is worked out again on each pass, so poll never waits past the
            // deadline. With a 5 s limit and 4.2 s used, poll gets 800 ms.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // duration_cast truncates, so a remainder under one millisecond counts as 0 and ends
            // the loop.
            if (left.count() <= 0) {
                break;
            }
            pollfd p{fd_, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the deadline check instead of reading.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            uint8_t buf[4096];
            // Up to 4096 bytes are taken per read, so readCount can return more than it asked for
            // when more is already waiting.
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            // End of file, or any read error such as EIO after a hangup, ends the wait with
            // whatever has arrived so far.
            if (n <= 0) {
                break;
            }
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    Bytes readCount(size_t n, std::chrono::milliseconds limit) {
        // On timeout it returns fewer than n bytes, so callers compare the size themselves.
        return readUntil([n](const Bytes& b) { return b.size() >= n; }, limit);
    }
    Bytes readText(const std::string& end, std::chrono::milliseconds limit) {
        // The whole buffer is searched on each pass, so a terminator split across two reads is
        // still found. end is captured by reference, which holds because readUntil runs
        // synchronously.
        return readUntil([&end](const Bytes& b) { return text(b).find(end) != std::string::npos; },
                         limit);
    }

  private:
    int fd_ = -1;
};

TEST(Pty, ChecksumReplyOverTheLine) {
    Simulator sim;
    // An empty path means no pseudo-terminal was opened, and the rest of the test would be
    // meaningless.
    const std::string path = sim.openPty();
    ASSERT_FALSE(path.empty());
    sim.start();
    Port port(path);
    ASSERT_TRUE(port.ok());
    port.write({0x10});
    const std::string reply = text(port.readText("\r\n", 5s));
    // regex_match must match the whole reply: exactly "CHECKSUM: ", four upper-case hex digits and
    // CRLF. Any extra byte fails.
    EXPECT_TRUE(std::regex_match(reply, std::regex("CHECKSUM: [0-9A-F]{4}\r\n"))) << reply;
    // The test waits until one received byte is recorded before it compares the recorded bytes.
    ASSERT_TRUE(sim.waitForReceived(1, 5s));
    EXPECT_EQ(sim.receivedBytes(), Bytes{0x10});
    // The count moves just after the write, so the reply can be read a moment before it.
    EXPECT_TRUE(sim.waitFor([&] { return sim.bytesSent() == reply.size(); }, 5s));
}

// There is no start() and no Port here, so the modes checked are the ones openPty itself leaves on
// the slave.
TEST(Pty, SlaveIsRawBeforeTheApplicationTouchesIt) {
    Simulator sim;
    const std::string path = sim.openPty();
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    // With ICRNL clear, an incoming CR stays a CR instead of becoming NL.
    EXPECT_EQ(t.c_iflag & ICRNL, 0u);
    ::close(fd);
}

TEST(Pty, HangupGivesTheOtherSideEofOrEio) {
    Simulator sim;
    const std::string path = sim.openPty();
    sim.start();
    Port port(path);
    ASSERT_TRUE(port.ok());
    // running() must already be false when hangup returns.
    sim.hangup();
    EXPECT_FALSE(sim.running());
    pollfd p{port.fd(), POLLIN, 0};
    // Exactly one descriptor must become ready within 5000 ms, with hangup or error set.
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    EXPECT_NE(p.revents & (POLLHUP | POLLERR), 0);
    uint8_t b = 0;
    const ssize_t n = ::read(port.fd(), &b, 1);
    // Both end of file and EIO are accepted as the result of reading after the other side has
    // gone.
    EXPECT_TRUE(n == 0 || (n < 0 && errno == EIO)) << n << " " << errno;
    EXPECT_EQ(::write(port.fd(), &b, 1), -1);
}

TEST(Pty, RecordsDownloadOverTheLine) {
    SimConfig cfg;
    cfg.records = brenvix::largeDemoRecords();
    const auto payloads = brenvix::recordPayloads(cfg.records);
    Simulator sim(cfg);
    // Here the port is opened before start() and the path is not checked; ok() is never asserted.
    Port port(sim.openPty());
    sim.start();
    port.write({0x02});
    EXPECT_NE(text(port.readText("NOW...", 5s)).find("NOW..."), std::string::npos);
    // In XMODEM 0x15 is NAK, which asks the sender to begin.
    port.write({0x15});
    for (size_t k = 0; k < payloads.size(); ++k) {
        // An XMODEM block is 132 bytes: a start byte, the block number, its complement, 128
        // payload bytes and a checksum. That is why the payload is compared from offset 3.
        const Bytes b = port.readCount(132, 5s);
        ASSERT_EQ(b.size(), 132u) << "block " << k + 1;
        // Block numbers start at 1 and wrap modulo 256. The large demo set has more than 256
        // blocks, so for k = 255 the expected number is 256 % 256 = 0.
        EXPECT_EQ(b[1], static_cast<uint8_t>((k + 1) % 256));
        EXPECT_TRUE(std::equal(payloads[k].begin(), payloads[k].end(), b.begin() + 3));
        // Each block is acknowledged with 0x06 (ACK) before the next is read, so only one block is
        // in flight.
        port.write({0x06});
    }
    // After the last block the sender must send a lone 0x04 (EOT), which also takes an ACK.
    EXPECT_EQ(port.readCount(1, 5s), Bytes{0x04});
    port.write({0x06});
    // Acks are counted as one per block plus one for EOT; for 300 blocks that is 301.
    ASSERT_TRUE(sim.waitFor(
        [&] { return sim.transfer().acksReceived == static_cast<int>(payloads.size()) + 1; }, 5s));
    const auto s = sim.transfer();
    EXPECT_EQ(s.blocksSent, static_cast<int>(payloads.size()));
    EXPECT_TRUE(s.eotSent);
}

// The same bytes at 9600 baud (1.04 ms a character) and at 115200 (87 us): the slow line takes at
// least its ten bits a character, and far longer than the fast one, so the pace follows the rate.
TEST(Pty, PacingTakesTenBitsPerCharacter) {
    // 240 bytes at 10 bits each take 2400 / 9600 = 250 ms at 9600 baud and about 20.8 ms at
    // 115200. The bounds of 240 ms and 20 ms leave a little slack.
    const Bytes data(240, 'x');
    // Each rate gets a fresh Simulator, which is destroyed when the lambda returns.
    const auto sendAt = [&](int baud) {
        SimConfig cfg;
        cfg.baud = baud;
        Simulator sim(cfg);
        Port port(sim.openPty());
        sim.start();
        const auto t0 = Clock::now();
        sim.send(data);
        EXPECT_EQ(port.readCount(data.size(), 10s), data) << baud;
        return Clock::now() - t0;
    };
    const auto slow = sendAt(9600);
    const auto fast = sendAt(115200);
    EXPECT_GE(slow, 240ms);
    EXPECT_GE(fast, 20ms);
    // The ideal ratio is 12; requiring only 3 allows for scheduling overhead on the fast run.
    EXPECT_GT(slow, 3 * fast);
}

// However the runner groups its writes, no byte may reach the reader before the line could have
// carried it.
TEST(Pty, PacedBytesNeverArriveAheadOfTheLine) {
    for (const int baud : {9600, 115200}) {
        SCOPED_TRACE(baud);
        SimConfig cfg;
        cfg.baud = baud;
        Simulator sim(cfg);
        Port port(sim.openPty());
        sim.start();
        // A character is 10 bits, so its time is 10e9 / baud ns: about 1,041,666 ns at 9600 and
        // 86,805 ns at 115200.
        const auto charTime = std::chrono::nanoseconds(10'000'000'000LL / baud);
        // baud / 100 characters fill 0.1 s of line time: 96 bytes at 9600 and 1152 at 115200.
        const Bytes data(static_cast<size_t>(baud / 100), 'x');  // 0.1 s of line time
        std::vector<Clock::time_point> arrived;
        const auto t0 = Clock::now();
        sim.send(data);
        const Bytes got = port.readUntil(
            [&](const Bytes& b) {
                // The predicate runs after each read. resize stamps only the new bytes, with a
                // time at or after their arrival, so a byte found early really was early.
                arrived.resize(b.size(), Clock::now());
                return b.size() >= data.size();
            },
            10s);
        ASSERT_EQ(got, data);
        for (size_t k = 0; k < arrived.size(); ++k) {
            // Byte k may not arrive before k + 1 character times after t0; at 9600, byte 0 is due
            // about 1.04 ms in.
            const auto due = t0 + charTime * static_cast<int64_t>(k + 1);
            // ASSERT stops the loop at the first early byte and reports how early it was.
            ASSERT_GE(arrived[k], due)
                << "byte " << k << " came "
                << std::chrono::duration_cast<std::chrono::microseconds>(due - arrived[k]).count()
                << " us early";
        }
    }
}

TEST(Pty, ReplyDelayIsHonoured) {
    SimConfig cfg;
    cfg.replyDelayMs = 350;
    Simulator sim(cfg);
    Port port(sim.openPty());
    sim.start();
    const auto t0 = Clock::now();
    port.write({0x16});
    EXPECT_FALSE(port.readText("\r\n", 5s).empty());
    // The time from the request to the end of the reply line must cover the configured 350 ms.
    EXPECT_GE(Clock::now() - t0, 350ms);
}

TEST(Pty, ProgramSendIsStored) {
    Simulator sim;
    Port port(sim.openPty());
    sim.start();
    // The program-send request must first draw a prompt containing "NOW".
    port.write({0x04});
    EXPECT_NE(text(port.readText("NOW", 5s)).find("NOW"), std::string::npos);
    // From here on, text names this vector and hides the simtest::text helper.
    const Bytes text = {'1', '0', ' ', 'A', '\r', '2', '0', ' ', 'B', '\r'};
    // Each byte goes in its own write.
    for (uint8_t b : text) {
        port.write({b});
    }
    EXPECT_TRUE(sim.waitFor([&] { return sim.storedProgram() == text; }, 5s));
    const auto rx = sim.received();
    // The received log holds the 0x04 request plus every program byte, hence one more than
    // text.size().
    ASSERT_EQ(rx.size(), text.size() + 1);
    for (size_t i = 1; i < rx.size(); ++i) {
        // Receive timestamps must never go backwards.
        EXPECT_LE(rx[i - 1].at, rx[i].at);
    }
}

TEST(Pty, HandshakeOverTheLine) {
    SimConfig cfg;
    cfg.operateMode = true;
    Simulator sim(cfg);
    Port port(sim.openPty());
    sim.start();
    EXPECT_TRUE(sim.operateMode());
    // In operate mode, 0x18 must draw a "(Y/N) ?" prompt, and answering Y must end operate mode.
    port.write({0x18});
    EXPECT_NE(text(port.readText("(Y/N) ?", 5s)).find("(Y/N) ?"), std::string::npos);
    port.write({'Y'});
    EXPECT_NE(text(port.readText("EXITED.", 5s)).find("EXITED."), std::string::npos);
    EXPECT_TRUE(sim.waitFor([&] { return !sim.operateMode(); }, 5s));
}

TEST(Pty, BusyInstrumentKeepsTalkingAndStopIsPrompt) {
    SimConfig cfg;
    cfg.busy = true;
    cfg.baud = 9600;
    Simulator sim(cfg);
    Port port(sim.openPty());
    sim.start();
    // At 9600 baud, 200 characters need about 208 ms of line time, well within the 5 s limit.
    EXPECT_GE(port.readCount(200, 5s).size(), 200u);
    // The instrument never falls silent: a stop that waited for it would not return.
    sim.stop();
    EXPECT_FALSE(sim.running());
}

TEST(Pty, WaitForGivesUpAtTheDeadline) {
    Simulator sim;
    sim.openPty();
    sim.start();
    // A short deadline against one ten times as long: each wait lasts at least its deadline, and
    // the short one ends well before the long one.
    const auto waited = [&](std::chrono::milliseconds deadline) {
        const auto t0 = Clock::now();
        // Nothing is written to the port, so every wait must end at its deadline with false.
        EXPECT_FALSE(sim.waitForReceived(1, deadline));
        return Clock::now() - t0;
    };
    const auto brief = waited(100ms);
    const auto longer = waited(1000ms);
    EXPECT_GE(brief, 100ms);
    EXPECT_GE(longer, 1000ms);
    // The factor of 3 is kept far below the ideal 10 to leave room for scheduling delays.
    EXPECT_GT(longer, 3 * brief);
}

TEST(Pty, WaitForSeesAnOutsideCondition) {
    Simulator sim;
    sim.openPty();
    sim.start();
    std::atomic<bool> flag{false};
    // flag is atomic because another thread sets it while waitFor reads it.
    std::thread t([&] {
        std::this_thread::sleep_for(50ms);  // the event the test waits for, not a wait itself
        flag = true;
    });
    EXPECT_TRUE(sim.waitFor([&] { return flag.load(); }, 5s));
    t.join();
}

// lrzsz's rx as the receiving side, to show the sender speaks ordinary XMODEM. rx runs on one
// end of a socketpair and the test relays to the pseudo-terminal: rx right on a pseudo-terminal
// may lose its last ACK when it flushes the line on exit.
TEST(Pty, LrzszRxReceivesEveryBlock) {
    // The test is skipped rather than failed when rx is not installed.
    if (::access("/usr/bin/rx", X_OK) != 0) {
        GTEST_SKIP() << "lrzsz is not installed";
    }
    SimConfig cfg;
    cfg.plainXmodemSender = true;
    cfg.records = brenvix::largeDemoRecords();
    Simulator sim(cfg);
    Port port(sim.openPty());
    sim.start();

    // Old contents are removed so that a records.bin left from an earlier run cannot pass the
    // check.
    const auto dir = std::filesystem::path(::testing::TempDir()) / "sim_rx";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    int sv[2];
    // The test keeps sv[0]; sv[1] becomes rx's stdin and stdout.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // In the child, stderr goes to /dev/null and chdir makes rx write records.bin into dir.
    // _exit(127) reports a failed chdir or exec without running the test process's exit handlers.
    if (pid == 0) {
        ::dup2(sv[1], 0);
        ::dup2(sv[1], 1);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 2);
        ::close(sv[0]);
        if (::chdir(dir.c_str()) != 0) {
            ::_exit(127);
        }
        ::execl("/usr/bin/rx", "rx", "-q", "records.bin", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(sv[1]);
    ::fcntl(sv[0], F_SETFL, O_NONBLOCK);

    int status = 0;
    const auto deadline = Clock::now() + 60s;
    bool exited = false;
    // The 50 ms poll bounds each pass, so waitpid is checked often; 60 s caps the whole transfer.
    while (!exited && Clock::now() < deadline) {
        pollfd p[2] = {{port.fd(), POLLIN, 0}, {sv[0], POLLIN, 0}};
        ::poll(p, 2, 50);
        uint8_t buf[4096];
        if (p[0].revents & POLLIN) {
            const ssize_t n = ::read(port.fd(), buf, sizeof buf);
            // Bytes from the line are written to the socket until all n are taken, stopping at the
            // first write that returns 0 or less.
            for (ssize_t off = 0; n > 0 && off < n;) {
                const ssize_t w = ::write(sv[0], buf + off, static_cast<size_t>(n - off));
                if (w > 0) {
                    off += w;
                } else {
                    break;
                }
            }
        }
        if (p[1].revents & POLLIN) {
            const ssize_t n = ::read(sv[0], buf, sizeof buf);
            if (n > 0) {
                // Replies from rx go back to the line through Port::write, which asserts a full
                // write.
                port.write(Bytes(buf, buf + n));
            }
        }
        exited = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    // On timeout, rx is killed and reaped before the result is asserted, so no child is left
    // behind.
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(sv[0]);
    ASSERT_TRUE(exited) << "rx did not finish";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The file must equal every payload concatenated in block order.
    std::ifstream f(dir / "records.bin", std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Bytes expected;
    for (const auto& p : brenvix::recordPayloads(cfg.records)) {
        expected.insert(expected.end(), p.begin(), p.end());
    }
    EXPECT_EQ(file, expected);
    EXPECT_TRUE(sim.transfer().eotSent);
}

// The program itself: the path first, answers on it, a clean exit on SIGTERM with the log.
TEST(Program, PrintsThePathAnswersAndLogsOnSigterm) {
    const std::string log = ::testing::TempDir() + "sim_program.log";
    // An old log is removed so that only this run's bytes are compared.
    std::remove(log.c_str());
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child's stdout becomes the pipe, so the parent can read the path the program prints
    // first.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl(BRENVIX_SIM_EXE, "brenvix-sim", "--seed", "3", "--log", log.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string first;
    char c = 0;
    // The pipe is read one byte at a time, so nothing past the first line is taken.
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
        first += c;
    }
    // rfind with position 0 tests whether the line starts with "/dev/".
    ASSERT_EQ(first.rfind("/dev/", 0), 0u) << first;
    {
        Port port(first);
        ASSERT_TRUE(port.ok());
        port.write({0x10});
        EXPECT_NE(text(port.readText("\r\n", 5s)).find("CHECKSUM: "), std::string::npos);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream f(log, std::ios::binary);
    const std::string logged((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The log must hold exactly the single 0x10 byte received, and nothing else.
    EXPECT_EQ(logged, "\x10");
}

TEST(Program, StreamSendsTheRequestedBytes) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl(BRENVIX_SIM_EXE, "brenvix-sim", "--stream", "5000", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string first;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
        first += c;
    }
    {
        // The path is not checked here; a bad first line fails at ok().
        Port port(first);
        ASSERT_TRUE(port.ok());
        // readCount may return more than 5000 bytes, so the size is checked exactly.
        const Bytes got = port.readCount(5000, 10s);
        EXPECT_EQ(got.size(), 5000u);
        for (uint8_t b : got) {
            // Every streamed byte must be CR, LF or printable ASCII from 0x20 to 0x7E.
            EXPECT_TRUE(b == '\r' || b == '\n' || (b >= 0x20 && b < 0x7F));
        }
    }
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

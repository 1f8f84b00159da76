// The termios port over a real pseudo-terminal: open, line settings, timed
// reads, hang-up, and what a close gives back.
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace ventaro::plat {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// This thread's id, for another thread to watch it.
pid_t thisThread() {
    return pid_t(::syscall(SYS_gettid));
}

// From another thread: waits until the given thread of this process sleeps in poll (a read
// waiting for the line), so what follows happens while it waits and not before it began.
bool waitUntilPolling(pid_t thread) {
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
        std::ifstream file(path);
        long number = -1;
        if (file >> number && (number == SYS_poll || number == SYS_ppoll)) {
            return true;
        }
        std::this_thread::sleep_for(1ms);  // the pace of the looks
    }
    return false;
}

// Longer than the test runner lets a test live: a read that should return at once but waits for
// this time-out shows as a hang that the runner ends, never as a pass.
constexpr std::chrono::milliseconds kUnreachedTimeout = 1h;

struct ModeCase {
    LineSettings settings;
    const char* text;
};

// Names the case when it fails, instead of dumping its bytes.
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class ModeText : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeText, IsRateParityBitsStop) {
    EXPECT_EQ(modeText(GetParam().settings), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, ModeText,
                         ::testing::Values(ModeCase{{9600, 'N', 8, 1}, "9600,N,8,1"},
                                           ModeCase{{1200, 'O', 7, 1}, "1200,O,7,1"},
                                           ModeCase{{115200, 'E', 8, 1}, "115200,E,8,1"}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// A pseudo-terminal whose slave the port layer opens; the test plays the far end.
class PtyPort : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[128] = {};
        ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        device_ = name;
        PortError error = PortError::Io;
        ASSERT_TRUE(port_.open(device_, &error));
        EXPECT_EQ(error, PortError::None);
    }
    void TearDown() override {
        port_.close();
        if (master_ >= 0) {
            ::close(master_);
        }
        ::close(slave_);
    }
    void farEndWrite(const std::string& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    std::string read(size_t count, bool* ok = nullptr) {
        std::vector<uint8_t> buffer(count);
        size_t got = 99;
        const bool read = port_.read(buffer, &got);
        if (ok) {
            *ok = read;
        }
        return std::string(buffer.begin(), buffer.begin() + long(got));
    }
    speed_t deviceSpeed() const {
        termios tio{};
        ::tcgetattr(slave_, &tio);
        return ::cfgetospeed(&tio);
    }

    int master_ = -1;
    int slave_ = -1;
    std::string device_;
    SerialPort port_;
};

TEST_F(PtyPort, ReadReturnsAsSoonAsTheCountHasArrived) {
    port_.setReadTimeout(kUnreachedTimeout);
    farEndWrite("hello");
    bool ok = false;
    EXPECT_EQ(read(5, &ok), "hello");
    EXPECT_TRUE(ok);
}

TEST_F(PtyPort, ReadEndsAtTheTimeoutWithWhatArrived) {
    port_.setReadTimeout(50ms);
    farEndWrite("ab");
    auto start = Clock::now();
    bool ok = false;
    EXPECT_EQ(read(100, &ok), "ab");
    EXPECT_TRUE(ok);
    EXPECT_GE(Clock::now() - start, 50ms);
    EXPECT_EQ(read(100, &ok), "");
    EXPECT_TRUE(ok);
}

TEST_F(PtyPort, ReadStopsWhenTheCallerHasWhatItNeeds) {
    port_.setReadTimeout(kUnreachedTimeout);
    farEndWrite("\x04");
    std::vector<uint8_t> buffer(132);
    size_t got = 0;
    EXPECT_TRUE(port_.read(buffer, &got, [](std::span<const uint8_t> b) { return b[0] == 4; }));
    EXPECT_EQ(got, 1u);
}

TEST_F(PtyPort, ABlockInPartsIsReadWholeWhileTheTtyCountsTheRest) {
    port_.setReadTimeout(kUnreachedTimeout);
    const std::string block(132, 'b');
    const size_t firstPart = 60;
    farEndWrite(block.substr(0, firstPart));
    int minimumWhileWaiting = 0;
    const pid_t reader = thisThread();
    std::thread farEnd([&] {
        EXPECT_TRUE(waitUntilPolling(reader));
        termios tio{};
        ::tcgetattr(slave_, &tio);
        minimumWhileWaiting = tio.c_cc[VMIN];
        farEndWrite(block.substr(firstPart));
    });
    bool ok = false;
    EXPECT_EQ(read(132, &ok), block);
    farEnd.join();
    EXPECT_TRUE(ok);
    // poll() wakes once for all but the last character of the rest (the tty's 38400 baud: 260 us
    // each), then naps through that one.
    EXPECT_EQ(minimumWhileWaiting, int(block.size() - firstPart) - 1);
    // Afterwards a single byte that comes while the next read waits wakes it, the terminal's or
    // one for a lone EOT, or it would wait for the count the last read left behind.
    port_.setReadTimeout(kUnreachedTimeout);
    for (const bool gathering : {true, false}) {
        SCOPED_TRACE(gathering ? "gathering read" : "counted read");
        std::thread typist([&] {
            EXPECT_TRUE(waitUntilPolling(reader));
            farEndWrite("x");
        });
        std::vector<uint8_t> next(132);
        size_t got = 0;
        EXPECT_TRUE(gathering ? port_.readFor(next, &got, kUnreachedTimeout, 10ms)
                              : port_.read(next, &got, [](auto b) { return b[0] == 'x'; }));
        typist.join();
        EXPECT_EQ(got, 1u);
    }
}

TEST_F(PtyPort, AbortOrHangUpWhileTheRestIsAwaitedKeepsWhatCame) {
    for (const bool hangUp : {false, true}) {
        SCOPED_TRACE(hangUp ? "hang-up" : "abort");
        port_.setReadTimeout(kUnreachedTimeout);
        farEndWrite(std::string(60, 'p'));
        const pid_t reader = thisThread();
        std::thread farEnd([&] {
            EXPECT_TRUE(waitUntilPolling(reader));
            if (hangUp) {
                ::close(master_);
                master_ = -1;
            } else {
                port_.abortReads();
            }
        });
        bool ok = !hangUp;
        EXPECT_EQ(read(132, &ok), std::string(60, 'p'));
        farEnd.join();
        EXPECT_EQ(ok, !hangUp);  // a vanished far end is a failure, an abort is not
    }
}

TEST_F(PtyPort, ReadFailsAtOnceWhenTheFarEndHangsUp) {
    port_.setReadTimeout(kUnreachedTimeout);
    ::close(master_);
    master_ = -1;
    bool ok = true;
    EXPECT_EQ(read(10, &ok), "");
    EXPECT_FALSE(ok);
}

TEST_F(PtyPort, AbortCutsAPendingReadShort) {
    port_.setReadTimeout(kUnreachedTimeout);
    const pid_t reader = thisThread();
    std::thread aborter([&] {
        EXPECT_TRUE(waitUntilPolling(reader));
        port_.abortReads();
    });
    bool ok = false;
    EXPECT_EQ(read(10, &ok), "");
    aborter.join();
    EXPECT_TRUE(ok);
}

TEST_F(PtyPort, WritesReachTheFarEndAndQueueIsEmpty) {
    ASSERT_TRUE(port_.writeByte(0x03));
    size_t written = 0;
    const uint8_t pair[] = {0x15, 0x06};
    ASSERT_TRUE(port_.write(pair, &written));
    EXPECT_EQ(written, 2u);
    // The far end may see them one read at a time.
    std::string seen;
    const auto deadline = Clock::now() + 5s;
    while (seen.size() < 3 && Clock::now() < deadline) {
        char buffer[3];
        pollfd pfd{master_, POLLIN, 0};
        if (::poll(&pfd, 1, 100) > 0) {
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            seen.append(buffer, size_t(std::max<ssize_t>(n, 0)));
        }
    }
    EXPECT_EQ(seen, "\x03\x15\x06");
    EXPECT_EQ(port_.outputQueued(), std::optional<uint32_t>(0));
}

#ifndef NDEBUG
// Only the owner reads and writes; a wake-up may come from anywhere.
TEST_F(PtyPort, ACallOffTheOwningThreadAbortsADebugBuild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    port_.claim();
    std::thread([this] { port_.abortReads(); }).join();
    EXPECT_TRUE(port_.writeByte('x'));
    EXPECT_DEATH(std::thread([this] { port_.writeByte('y'); }).join(),
                 "off the thread that owns it");
    port_.release();
    bool wrote = false;
    std::thread([this, &wrote] { wrote = port_.writeByte('z'); }).join();
    EXPECT_TRUE(wrote);
}
#endif

TEST_F(PtyPort, LineRateIsApplied) {
    ASSERT_TRUE(port_.configure({1200, 'O', 7, 1}));
    auto read = port_.lineSettings();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->baud, 1200);
}

TEST(LineSettings, TranslateToRawTermiosWithoutFlowControl) {
    for (LineSettings s : {LineSettings{9600, 'N', 8, 1}, LineSettings{1200, 'O', 7, 1},
                           LineSettings{115200, 'E', 8, 1}}) {
        termios tio{};
        tio.c_iflag = IXON | IXOFF;
        tio.c_cflag = CRTSCTS | CSTOPB;
        ASSERT_TRUE(settingsToTermios(s, &tio));
        EXPECT_EQ(termiosToSettings(tio), s);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY), 0u);
        EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
    }
    termios tio{};
    EXPECT_FALSE(settingsToTermios({19201, 'N', 8, 1}, &tio));
}

TEST_F(PtyPort, SecondOpenIsRefusedWhileTheFirstHoldsIt) {
    PortError error = PortError::None;
    SerialPort second;
    EXPECT_FALSE(second.open(device_, &error));
    EXPECT_EQ(error, PortError::Busy);
    EXPECT_FALSE(second.isOpen());
}

// Time-outs are the open port's own; what the device keeps between opens is
// its line settings, and those are given back.
TEST_F(PtyPort, CloseGivesTheDeviceItsRateBackAndTimeoutsDieWithThePort) {
    port_.close();
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfsetispeed(&tio, B2400);
    ::cfsetospeed(&tio, B2400);
    ::tcsetattr(slave_, TCSANOW, &tio);

    ASSERT_TRUE(port_.open(device_));
    port_.setReadTimeout(1300ms);
    ASSERT_TRUE(port_.configure({9600, 'N', 8, 1}));
    EXPECT_EQ(deviceSpeed(), speed_t(B9600));
    port_.close();
    EXPECT_EQ(deviceSpeed(), speed_t(B2400));
    ::tcgetattr(slave_, &tio);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u) << "raw mode stays: no echo to the far end";

    SerialPort fresh;
    ASSERT_TRUE(fresh.open(device_));
    EXPECT_EQ(fresh.readTimeout(), 0ms);
}

TEST_F(PtyPort, DestroyingThePortReleasesTheDevice) {
    port_.close();
    {
        SerialPort scoped;
        ASSERT_TRUE(scoped.open(device_));
    }
    SerialPort again;
    EXPECT_TRUE(again.open(device_));
}

// A queue that reports what is left of `bytes` going out at one per `each` since it
// was made, or fails its status call; it counts how often it was asked.
struct DrainingQueue {
    uint32_t bytes = 0;
    std::chrono::microseconds each{0};
    bool fails = false;
    Clock::time_point start = Clock::now();
    int looks = 0;

    std::optional<uint32_t> operator()() {
        ++looks;
        if (fails) {
            return std::nullopt;
        }
        const int64_t gone = each.count() > 0 ? (Clock::now() - start) / each : 0;
        return uint32_t(std::max<int64_t>(int64_t(bytes) - gone, 0));
    }
};

TEST(OutputQueue, WaitSleepsUntilEmptyGivesUpOnAStalledLineAndTakesAFailedCallForEmpty) {
    struct Case {
        const char* name;
        uint32_t bytes;
        std::chrono::microseconds each;  // 0: the queue never moves
        bool fails;
        bool drained;
        int mostLooks;
    };
    // A busy wait would look thousands of times; sleeping for the queued line time
    // takes about one look per byte at most.
    const Case cases[] = {
        {"empty", 0, 0us, false, true, 1},
        {"draining", 8, 1ms, false, true, 12},
        {"status call fails", 8, 0us, true, true, 1},
        {"stalled", 3, 0us, false, false, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrainingQueue queue{c.bytes, c.each, c.fails};
        const auto began = Clock::now();
        const bool drained = waitForEmptyQueue(std::ref(queue), 1ms, 30ms);
        EXPECT_EQ(drained, c.drained);
        EXPECT_LE(queue.looks, c.mostLooks);
        if (!c.drained) {
            EXPECT_GE(Clock::now() - began, 30ms);
        }
    }
}

TEST(Port, ClosedOrMissingPortsFailWithoutHarm) {
    SerialPort port;
    PortError error = PortError::None;
    EXPECT_FALSE(port.open("/nonexistent/ttyS9", &error));
    EXPECT_EQ(error, PortError::NotFound);
    EXPECT_FALSE(port.open("/dev/null", &error));
    EXPECT_EQ(error, PortError::NotATty);
    std::vector<uint8_t> buffer(4);
    size_t got = 7;
    EXPECT_FALSE(port.read(buffer, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(port.writeByte('x'));
    EXPECT_EQ(port.outputQueued(), std::nullopt);
    EXPECT_FALSE(port.configure({9600, 'N', 8, 1}));
    EXPECT_FALSE(port.discardInput());
    EXPECT_TRUE(port.drainOutput(1ms));  // there is no queue to wait for
}

}  // namespace
}  // namespace ventaro::plat

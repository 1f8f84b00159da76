// A link on a pseudo-terminal whose other end the test holds: what the I/O
// thread hands the window at a capture's end while it reads on, how the
// thread ends, or a job is given up on, while a job still runs, and the
// time-outs of a job's reads.
#include "device/commands.h"
#include "serial/link.h"
#include "tests/support/app_harness.h"
#include "tests/support/kept_text_view.h"

#include <QTemporaryDir>

#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace ventaro::testing {
namespace {

// Far longer than the test runner lets a test live: a wait that is not cut
// short shows as a hang the runner ends, never as a pass.
constexpr int kUnreachedMs = 3'600'000;

// Waits without running the event loop, so nothing queued to this thread runs meanwhile.
bool waitWithoutEvents(const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);  // the pace of the looks
    }
    return true;
}

class PtyLink : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[256] = {};
        ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        LineChoice line;
        line.deviceOverride = QString::fromLocal8Bit(name);
        link_.setLineChoice(line);
        link_.startReceiving();
    }
    void TearDown() override {
        link_.close();
        ::close(master_);
        ::close(slave_);
    }
    // What the instrument sends.
    void send(std::string_view bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Runs on the I/O thread; waits until it has run.
    void runJob(std::function<void()> job) {
        link_.startTransfer(std::move(job));
        ASSERT_TRUE(waitUntil([&] { return !link_.foregroundBusy(); }, 20s));
    }

    std::unique_ptr<plat::Clock> clock_ = makeTestClock(testClockSpeed());
    KeptTextView view_;
    ScriptedUi ui_;
    Link link_{view_, ui_, *clock_};
    QTemporaryDir dir_;
    int master_ = -1;
    int slave_ = -1;
};

// The window shows the capture's start after it has ended, while the I/O
// thread reads on into its own buffers: the next bytes come before the window
// has looked (a wrong text), or after it (a race only a sanitizer sees).
class CaptureEndShown : public PtyLink, public ::testing::WithParamInterface<bool> {};

TEST_P(CaptureEndShown, ShowsTheCaptureNotTheBytesReadAfterIt) {
    const bool windowLooksFirst = GetParam();
    ASSERT_TRUE(link_.open());
    const std::string path = dir_.filePath(QStringLiteral("out.pgm")).toStdString();
    runJob([&] {
        CaptureState& capture = link_.capture();
        capture.output = std::make_unique<plat::OutputFile>();
        ASSERT_TRUE(capture.output->open(path));
        capture.buffer.clear();
        link_.setCaptureKind(CaptureKind::ProgramCapture);
    });
    send("10 PRINT 1\r");
    // The instrument falls silent: the capture ends, and the window is told.
    ASSERT_TRUE(waitWithoutEvents([&] { return !link_.capturing(); }));
    if (windowLooksFirst) {
        ASSERT_TRUE(waitUntil([&] { return link_.capturesEnded() == 1; }, 20s));
    }
    const uint32_t before = link_.bytesReceived();
    send("AFTER");
    ASSERT_TRUE(waitWithoutEvents([&] { return link_.bytesReceived() >= before + 5; }));
    ASSERT_TRUE(waitUntil([&] { return link_.capturesEnded() == 1; }, 20s));
    ASSERT_TRUE(waitUntil([&] { return view_.text.ends_with("AFTER"); }, 20s));
    EXPECT_EQ(view_.text, "10 PRINT 1\r\nAFTER");
    EXPECT_EQ(link_.capture().lastEnd.load(), CaptureEnd::Written);
}

INSTANTIATE_TEST_SUITE_P(Link, CaptureEndShown, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "WindowLooksFirst" : "NextBytesFirst");
});

struct StuckJobCase {
    const char* name;
    std::function<void(Link&)> job;
};

void PrintTo(const StuckJobCase& c, std::ostream* os) {
    *os << c.name;
}

class StuckJob : public PtyLink, public ::testing::WithParamInterface<StuckJobCase> {};

// A close while a job waits: the thread ends and is joined before the port
// it owns is closed, whatever the job was waiting in.
TEST_P(StuckJob, CloseEndsTheJobAndTheThread) {
    ASSERT_TRUE(link_.open());
    std::atomic<bool> began{false};
    std::atomic<bool> returned{false};
    link_.startTransfer([&] {
        began = true;
        GetParam().job(link_);
        returned = true;
    });
    ASSERT_TRUE(waitWithoutEvents([&] { return began.load(); }));
    link_.close();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(link_.receiving());
    EXPECT_FALSE(link_.port().isOpen());
}

INSTANTIATE_TEST_SUITE_P(Waits, StuckJob,
                         ::testing::Values(
                             // A protocol pause.
                             StuckJobCase{"Pause", [](Link& link) { link.sleep(kUnreachedMs); }},
                             // Reads of a silent line, one after another, until told to end.
                             StuckJobCase{"Reads",
                                          [](Link& link) {
                                              std::array<uint8_t, 16> buffer{};
                                              size_t got = 0;
                                              while (!link.shouldEndTransfer()) {
                                                  link.port().readFor(
                                                      buffer, &got,
                                                      std::chrono::milliseconds(kUnreachedMs),
                                                      Link::kReadTimeout);
                                              }
                                          }}),
                         [](const auto& info) { return std::string(info.param.name); });

// An open the window gave up on (a long job was ahead of it) never happens
// later: the user was told the port could not be opened.
TEST_F(PtyLink, OpenGivenUpOnNeverOpensThePort) {
    std::atomic<bool> held{true};
    link_.startTransfer([&] {
        while (held) {
            std::this_thread::sleep_for(1ms);  // the pace of the looks
        }
    });
    EXPECT_FALSE(link_.open());
    ASSERT_EQ(ui_.messages.size(), 1u);
    EXPECT_TRUE(ui_.messages[0].text.startsWith(QStringLiteral("Unable to open COM port.")));
    held = false;
    bool openNow = true;
    ASSERT_TRUE(link_.runOnThread([&] { openNow = link_.port().isOpen(); }));
    EXPECT_FALSE(openNow);
}

// A handshake's reads wait their own time, whatever time-out a job before it
// left on the port.
TEST_F(PtyLink, QueryReadsKeepTheirOwnTimeOut) {
    ASSERT_TRUE(link_.open());
    int result = -1;
    runJob([&] {
        link_.port().setReadTimeout(std::chrono::milliseconds(kUnreachedMs));
        result = queryDevice(link_, 0x10, "NOW");
    });
    EXPECT_EQ(result, kNoReply);
}

}  // namespace
}  // namespace ventaro::testing

int main(int argc, char** argv) {
    return ventaro::testing::runWindowedTests(argc, argv, false);
}

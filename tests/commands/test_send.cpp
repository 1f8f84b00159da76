// Send Pgm: what reaches the instrument, the terminal echo and the progress.
#include "device/program_send.h"
#include "tests/commands/commands_fixture.h"

#include <chrono>
#include <string>
#include <vector>

namespace ventaro::testing {
namespace {

std::vector<uint8_t> storedAfterSend(AppHarness& app, size_t expected) {
    app.sim.waitFor([&] { return app.sim.storedProgram().size() >= expected; }, 20s);
    return app.sim.storedProgram();
}

class Send : public Transfers {
  protected:
    // Sends the file and returns once the send has ended (it blocks the window).
    void sendFile(const QByteArray& content) {
        const QString path = app_->home.path("send.pgm");
        writeFile(path, content);
        app_->ui->files.push_back(path);
        app_->window->sendProgram();
        EXPECT_TRUE(app_->waitForTransferEnd());
    }
};

TEST_F(Send, GetPgmFileGoesOutWithSingleCarriageReturns) {
    startApp();
    QByteArray file("10 A=1\r\n20 END\r\n", 16);
    file.append('\0');
    sendFile(file);
    const auto stored = storedAfterSend(*app_, 12);
    EXPECT_EQ(std::string(stored.begin(), stored.end()), "10 A=1\r20 END\r");
    // Ctrl-P twice (no operate mode), then Ctrl-D, then the text.
    auto sent = sentBytes();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(sent.begin(), sent.begin() + 3),
              (std::vector<uint8_t>{0x10, 0x10, 0x04}));
    // Below 100: the zero byte that ends the file was counted in the length.
    EXPECT_EQ(panelTexts_.size(), 17);
    EXPECT_EQ(panelTexts_.at(15), "Sending File... 94%");
    EXPECT_EQ(panelTexts_.last(), " ");
    EXPECT_TRUE(app_->terminalText().endsWith("10 A=1\n20 END\n"));
    EXPECT_TRUE(app_->window->terminal()->isEnabled());
    EXPECT_EQ(app_->ui->beeps, 1);
}

// A program longer than the window: the echo is followed to its last line.
TEST_F(Send, TheTerminalFollowsTheEchoToTheEnd) {
    startApp();
    QByteArray file;
    for (int line = 10; line <= 500; line += 10) {
        file += QByteArray::number(line) + " A=1\r\n";
    }
    sendFile(file);
    ASSERT_TRUE(app_->terminalText().endsWith("500 A=1\n"))
        << app_->terminalText().right(40).toStdString();
    EXPECT_TRUE(endInView());
}

TEST_F(Send, TabsBecomeThreeSpacesHighBytesPassAndAZeroEndsIt) {
    startApp();
    sendFile(QByteArray("A\tB\xB0\xFF\0NOT SENT", 15));
    const auto stored = storedAfterSend(*app_, 7);
    EXPECT_EQ(std::string(stored.begin(), stored.end()), "A   B\xB0\xFF");
    EXPECT_TRUE(app_->terminalText().endsWith(QString::fromLatin1("A\tB\xB0\xFF")));
}

TEST_F(Send, FileWithoutAZeroEndsAtOneHundredPercent) {
    startApp();
    sendFile("ABCD");
    storedAfterSend(*app_, 4);
    EXPECT_EQ(panelTexts_, QStringList({"Sending File... 25%", "Sending File... 50%",
                                        "Sending File... 75%", "Sending File... 100%", " "}));
}

TEST_F(Send, EmptyFileStillAnnouncesItselfAndEnds) {
    startApp();
    sendFile("");
    EXPECT_EQ(sentBytes(), (std::vector<uint8_t>{0x10, 0x10, 0x04}));
    EXPECT_EQ(panelTexts_, QStringList({" "}));
    EXPECT_EQ(app_->ui->beeps, 1);
}

TEST_F(Send, RoundTripGivesTheInstrumentTheSameProgram) {
    const std::string program = "10 REM \xDF SENSOR\r\n20 X=X+1\r\n30 GOTO 20\r\n";
    brenvix::SimConfig config;
    config.program = bytes(program);
    startApp(config);
    const QString path = app_->home.path("round.pgm");
    app_->ui->files.push_back(path);
    app_->window->getProgram();
    ASSERT_TRUE(captureEnded());
    app_->ui->files.push_back(path);
    app_->window->sendProgram();
    std::string expected = program;
    std::erase(expected, '\n');
    const auto stored = storedAfterSend(*app_, expected.size());
    EXPECT_EQ(std::string(stored.begin(), stored.end()), expected);
}

// Once in real time, end to end, and once on the tests' faster clock: the
// send takes at least its fixed waits and its pacing, in the clock's time.
class SendTime : public Send, public ::testing::WithParamInterface<double> {};

TEST_P(SendTime, TakesItsWaitsAndPacingInTheClocksTime) {
    startApp({}, GetParam());
    const plat::Clock& clock = *app_->clock;
    const auto start = clock.now();
    sendFile("AB\tC\r\nD\tE");
    const auto took = clock.now() - start;
    const auto stored = storedAfterSend(*app_, 12);
    EXPECT_EQ(std::string(stored.begin(), stored.end()), "AB   C\rD   E");
    // 500 ms before the text, 230 ms of its spacing, 1000 ms after it.
    EXPECT_GE(took, std::chrono::milliseconds(500 + 230 + 1000));
}

INSTANTIATE_TEST_SUITE_P(Clocks, SendTime, ::testing::Values(kRealTime, testClockSpeed()),
                         [](const auto& info) {
                             return std::string(info.index == 0 ? "RealTime" : "FastClock");
                         });

TEST(SendSteps, PaceAndBytesPerFileByte) {
    EXPECT_EQ(sendStepFor(0x09).bytes, "   ");
    EXPECT_EQ(sendStepFor(0x09).waitAfterEachMs, 10);
    EXPECT_EQ(sendStepFor(0x0A).bytes, "");
    EXPECT_EQ(sendStepFor(0x0D).bytes, "\r");
    EXPECT_EQ(sendStepFor(0x0D).waitBeforeMs, 20);
    EXPECT_EQ(sendStepFor(0x0D).waitAfterEachMs, 100);
    EXPECT_EQ(sendStepFor(0xB0).bytes, "\xB0");
    EXPECT_EQ(sendStepFor(0xB0).waitAfterEachMs, 10);
}

// The pacer on a clock the test drives: each sleep may wake late by a chosen
// amount, and the caller's work between two bytes takes a chosen time.
struct PaceCase {
    const char* name;
    std::vector<int> oversleepMs;  // by sleep, repeating; empty: exact
    int workMs;                    // between two bytes of the file
};

void PrintTo(const PaceCase& c, std::ostream* os) {
    *os << c.name;
}

class Pacing : public ::testing::TestWithParam<PaceCase> {};

TEST_P(Pacing, NoGapIsEverShorterThanItsSpacing) {
    using namespace std::chrono;
    const PaceCase& c = GetParam();
    steady_clock::time_point now{};
    size_t sleeps = 0;
    Pacer pacer({[&] { return now; },
                 [&](steady_clock::time_point until) {
                     const int late =
                         c.oversleepMs.empty() ? 0 : c.oversleepMs[sleeps++ % c.oversleepMs.size()];
                     now = until + milliseconds(late);
                 }});
    const auto start = now;
    std::string written;
    std::vector<steady_clock::time_point> at;
    for (char byte : std::string("AB\tC\r\nD\tE")) {
        paceByte(uint8_t(byte), pacer, [&](uint8_t out, bool) {
            written += char(out);
            at.push_back(now);
        });
        now += milliseconds(c.workMs);
    }
    pacer.waitUntilDue();
    // Each written byte's least distance from the one before: 10 ms after an
    // ordinary byte or a TAB's space, 20 ms more before a CR, 100 ms after it.
    ASSERT_EQ(written, "AB   C\rD   E");
    const std::vector<int> spacing = {10, 10, 10, 10, 10, 30, 100, 10, 10, 10, 10};
    int schedule = 0;
    for (size_t i = 1; i < at.size(); ++i) {
        const auto gap = duration_cast<milliseconds>(at[i] - at[i - 1]).count();
        EXPECT_GE(gap, spacing[i - 1]) << "before byte " << i;
        if (c.oversleepMs.empty() && c.workMs <= 10) {
            EXPECT_EQ(gap, spacing[i - 1]) << "before byte " << i;
        }
        schedule += spacing[i - 1];
    }
    if (c.oversleepMs.empty() && c.workMs <= 10) {
        // The first byte goes at once; the last one's 10 ms are waited out too.
        EXPECT_EQ(duration_cast<milliseconds>(now - start).count(), schedule + 10);
    }
}

INSTANTIATE_TEST_SUITE_P(Clocks, Pacing,
                         ::testing::Values(PaceCase{"ExactClock", {}, 0},
                                           PaceCase{"ExactClockBusyEcho", {}, 4},
                                           PaceCase{"EchoSlowerThanTheSpacing", {}, 15},
                                           PaceCase{"EveryOtherWakeUpLate", {0, 7}, 0},
                                           PaceCase{"LateWakeUpsAndEcho", {3, 9, 0}, 2},
                                           PaceCase{"VeryLateWakeUps", {40}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SendSteps, ProgressTruncatesAndNeverOverflows) {
    EXPECT_EQ(sendProgress(1, 3), 33u);
    EXPECT_EQ(sendProgress(99, 100), 99u);
    EXPECT_EQ(sendProgress(100, 100), 100u);
    EXPECT_EQ(sendProgress(50'000'000, 100'000'000), 50u);  // past 32-bit count * 100
    EXPECT_EQ(sendProgress(0, 0), 0u);
}

TEST(SendSteps, EchoShowsOneBreakPerLineEnd) {
    SendEcho echo;
    std::string shown;
    for (char c : std::string("A\r\nB\rC\nD\n\r")) {
        shown += echo.next(uint8_t(c));
    }
    EXPECT_EQ(shown, "A\r\nB\r\nC\r\nD\r\n\r\n");
}

}  // namespace
}  // namespace ventaro::testing

int main(int argc, char** argv) {
    return ventaro::testing::runWindowedTests(argc, argv, false);
}

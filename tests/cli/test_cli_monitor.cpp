// ventaro-cli monitor as a process: what the instrument sends reaches
// standard output and the log unchanged, and each way of ending has its code.
#include "cli_fixture.h"

#include <QRegularExpression>

#include <csignal>
#include <thread>

namespace ventaro::testing {
namespace {

const std::string kReadings =
    "DATA 00012 +22.82 004.6 00:00:00\r\n"
    "DATA 00013 +22.79 004.7 00:00:02\r\n"
    "\x01\x7f\xe9 not text, kept as it came\r\n"
    "DATA 00014 +22.75 004.5 00:00:04\r\n";

class MonitorTest : public CliTest {
  protected:
    // Starts the monitor and waits until it has opened the port; the instrument sends
    // sentBefore while nothing has the port open.
    std::unique_ptr<CliProcess> startMonitor(QStringList extra,
                                             const std::string& sentBefore = {}) {
        startSim();
        if (!sentBefore.empty()) {
            sim_->send(bytes(sentBefore));
            EXPECT_TRUE(sim_->waitFor([&] { return sim_->bytesSent() >= sentBefore.size(); }, 10s));
        }
        auto cli = std::make_unique<CliProcess>(home_, expand(QStringList{"monitor"} + extra));
        EXPECT_TRUE(sim_->waitForReceived(1, 10s)) << "the break-in never came";
        return cli;
    }
    // Sends the readings and waits until the monitor has passed them all on.
    void sendReadings(CliProcess& cli) {
        // A line at a time, as the instrument prints them.
        size_t at = 0;
        while (at < kReadings.size()) {
            const size_t end = kReadings.find('\n', at) + 1;
            sim_->send(bytes(kReadings.substr(at, end - at)));
            at = end;
            std::this_thread::sleep_for(30ms);  // the instrument's pace, not a wait for an outcome
        }
        ASSERT_TRUE(cli.waitForOutput(qsizetype(kReadings.size())));
    }
};

TEST_F(MonitorTest, AnInterruptEndsWithZeroAndOutputAndLogHoldWhatWasSent) {
    auto cli = startMonitor({"--log", "{home}/live.log", "--timestamps"});
    sendReadings(*cli);
    cli->signal(SIGINT);
    const CliResult r = cli->finish();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.toStdString(), kReadings);

    const QByteArray log = readFile(home_.path("live.log"));
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d $"));
    std::string unstamped;
    QString previous;
    for (QByteArray line : log.split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        const QString head = QString::fromLatin1(line.left(30));
        ASSERT_TRUE(stamp.match(head).hasMatch()) << line.toStdString();
        EXPECT_GE(head, previous) << "stamps go back";
        previous = head;
        unstamped += line.mid(30).toStdString() + '\n';
    }
    EXPECT_EQ(unstamped, kReadings);
}

TEST_F(MonitorTest, DurationEndsWithZero) {
    auto cli = startMonitor({"--duration", "10"});  // in the tool's clock: room for the readings
    sendReadings(*cli);
    const CliResult r = cli->finish(20s);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.toStdString(), kReadings);
}

// A pseudo-terminal keeps what the instrument wrote while no program had the port open (the
// tail of a download the last run left, say); a session shows only what came after its open.
TEST_F(MonitorTest, WhatCameBeforeThePortWasOpenedIsNotShown) {
    auto cli = startMonitor({}, "j\x95 left from an earlier session\r\n");
    sendReadings(*cli);
    cli->signal(SIGINT);
    const CliResult r = cli->finish();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.out.toStdString(), kReadings);
}

TEST_F(MonitorTest, AVanishedPortIsThree) {
    auto cli = startMonitor({});
    sendReadings(*cli);
    sim_->hangup();
    const CliResult r = cli->finish(20s);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    EXPECT_EQ(r.out.toStdString(), kReadings);
    EXPECT_TRUE(r.err.contains("COM2: the device went away.")) << r.err.toStdString();
}

TEST_F(MonitorTest, ALogThatCannotBeWrittenStopsButTheOutputGoesOn) {
    auto cli = startMonitor({"--log", "/dev/full"});
    sendReadings(*cli);
    cli->signal(SIGTERM);
    const CliResult r = cli->finish();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    EXPECT_EQ(r.out.toStdString(), kReadings);
    EXPECT_TRUE(
        r.err.contains("The log stopped: cannot write to /dev/full: No space left on "
                       "device; the output goes on."))
        << r.err.toStdString();
}

TEST_F(MonitorTest, ALogThatCannotBeOpenedIsFourBeforeAnythingIsWatched) {
    startSim();
    const CliResult r = Run({"monitor", "--log", "{home}/no/such/folder/live.log"});
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("No such file or directory")) << r.err.toStdString();
}

}  // namespace
}  // namespace ventaro::testing

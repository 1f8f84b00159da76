// How a run of ventaro-cli ends when something keeps it waiting: a settings
// file that is a FIFO, a --timeout, and a second signal.
#include "tests/cli/cli_fixture.h"

#include <QFile>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <csignal>

namespace ventaro::testing {
namespace {

TEST_F(CliTest, SettingsFileThatIsAFifoIsNamedAndTheDefaultsServe) {
    startSim();
    const QString settings = home_.settingsFile();
    ASSERT_TRUE(QFile::remove(settings));
    ASSERT_EQ(::mkfifo(settings.toLocal8Bit().constData(), 0600), 0);
    const QByteArray said =
        ("The settings file " + settings + " is a FIFO, not a regular file; it is left alone.\n")
            .toUtf8();
    CliProcess version(home_, expand({"--port", "{dev}", "version"}));
    const CliResult r = version.finish(20s);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "BRENVIX FIRMWARE V2.07 (SIM)\n");
    EXPECT_EQ(r.err, said);
    CliProcess ports(home_, {"ports"});
    const CliResult listed = ports.finish(20s);
    ASSERT_TRUE(listed.finished);
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_TRUE(listed.out.contains("* COM2  /dev/ttyS1")) << listed.out.toStdString();
    EXPECT_EQ(listed.err, said);
}

TEST_F(CliTest, TimeoutEndsACaptureAsAnInterruptWouldWithItsOwnCode) {
    brenvix::SimConfig config;
    std::string program;
    while (program.size() < 20000) {
        program += "10 PRINT \"STILL SENDING\"\r\n";
    }
    config.program = bytes(program);
    config.baud = 1200;  // 120 bytes a second: far from done when the time runs out
    startSim(config);
    const QString path = home_.path("p.pgm");
    // Long enough for the tool's start in wall time on a faster clock.
    const CliResult r = Run({"--timeout", "12", "get-pgm", path});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 6) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(("Timed out after 12 s; " + path +
                                " was not created; what was received is in " + path + ".partial.\n")
                                   .toUtf8()))
        << r.err.toStdString();
    const QByteArray file = readFile(path + ".partial");
    ASSERT_GT(file.size(), 1);
    EXPECT_TRUE(file.endsWith('\0'));
    EXPECT_TRUE(QByteArray::fromStdString(program).startsWith(file.chopped(1)));
}

TEST_F(CliTest, TimeoutOfAOneKeyCommandSaysSo) {
    brenvix::SimConfig config;
    config.scriptedReplies[0x16] = {""};  // silent: the answer is waited for
    startSim(config);
    const CliResult r = Run({"--timeout", "0.5", "version"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 6) << r.err.toStdString();
    EXPECT_EQ(r.err, "Timed out after 0.5 s.\n");
}

// Standard error a pipe that no one reads, filled by what the instrument
// sends before the command: the run is stuck in a write no loop looks past.
struct StuckCase {
    const char* name;
    std::vector<QByteArray> options;
    int sigterms;   // SIGTERMs sent once it is stuck, each taken in before the next
    int exitCode;   // -1: ended by a signal
    int endSignal;  // the signal that ended it, 0 if none
};

void PrintTo(const StuckCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class Stuck : public CliTest, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(Stuck, RunEndsAllTheSame) {
    const StuckCase& c = GetParam();
    brenvix::SimConfig config;
    std::string flood;
    while (flood.size() < 300000) {
        flood += "DATA 12.5 13.0 12.9 13.1\r\n";
    }
    config.scriptedReplies[0x03] = {flood};
    // In real time: on a faster clock the command's answer limit could pass
    // before the flood has filled the pipe, and the run would end unstuck.
    home_.clockSpeed = kRealTime;
    startSim(config);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    RawRun run;
    run.args = c.options;
    run.args.push_back("version");
    run.err = ends[1];
    RawProcess cli(home_, run);
    // Stuck: writing to standard error, with the pipe no emptier than the
    // last time it was looked at.
    int lastQueued = -1;
    const bool stuck = sim_->waitFor(
        [&] {
            int queued = 0;
            ::ioctl(ends[0], FIONREAD, &queued);
            const bool same = queued == lastQueued;
            lastQueued = queued;
            return queued > 0 && same && cli.inSystemCall(SYS_write, STDERR_FILENO);
        },
        30s);
    EXPECT_TRUE(stuck);
    for (int i = 0; stuck && i < c.sigterms; ++i) {
        cli.signal(SIGTERM);
        EXPECT_TRUE(sim_->waitFor([&] { return cli.noSignalPending(); }, 10s));
    }
    const RawResult r = cli.finish(40s);
    ::close(ends[0]);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.signal, c.endSignal);
}

INSTANTIATE_TEST_SUITE_P(Endings, Stuck,
                         ::testing::Values(StuckCase{"SecondSignal", {}, 2, -1, SIGTERM},
                                           StuckCase{"Timeout", {"--timeout", "3"}, 0, 6, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ventaro::testing

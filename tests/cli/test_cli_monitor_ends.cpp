// ventaro-cli monitor where its output goes somewhere unkind: a terminal the
// instrument's escape sequences must not reach, standard output that fails,
// a hangup, a log that is rotated under it or is a FIFO; and the name the
// messages give the port.
#include "tests/cli/cli_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace ventaro::testing {
namespace {

// Both ends of a pseudo-terminal: the tool writes to the slave as to a
// user's terminal, the test reads the master.
struct Terminal {
    int master = -1;
    int slave = -1;
    Terminal() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    ~Terminal() { ::close(master); }  // the slave goes to the child
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // What the terminal shows, read until it holds the text or the deadline passes.
    QByteArray readUntil(const QByteArray& text, std::chrono::milliseconds limit) const {
        QByteArray shown;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!shown.contains(text) && std::chrono::steady_clock::now() < end) {
            pollfd fd{master, POLLIN, 0};
            char chunk[4096];
            if (::poll(&fd, 1, 50) == 1) {
                const ssize_t n = ::read(master, chunk, sizeof chunk);
                if (n <= 0) {
                    break;
                }
                shown.append(chunk, n);
            }
        }
        return shown;
    }
};

class MonitorOnATerminal : public CliTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MonitorOnATerminal, EscapeSequencesAreShownUnlessRaw) {
    const bool raw = GetParam();
    startSim();
    Terminal out;
    RawRun run;
    run.args =
        raw ? std::vector<QByteArray>{"--raw", "monitor"} : std::vector<QByteArray>{"monitor"};
    run.out = out.slave;
    RawProcess cli(home_, run);
    ASSERT_TRUE(sim_->waitForReceived(1, 10s)) << "the break-in never came";
    // Retitle, clear, and ask the terminal where its cursor is.
    sim_->send(bytes("\x1b]0;TITLE\x07\x1b[2J\x1b[6nDATA 00012 +22.82\r\nEND\r\n"));
    const QByteArray shown = out.readUntil("END", 20s);
    cli.signal(SIGINT);
    const RawResult r = cli.finish();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    if (raw) {
        EXPECT_TRUE(shown.contains("\x1b]0;TITLE\x07\x1b[2J\x1b[6nDATA 00012 +22.82"))
            << shown.toStdString();
        return;
    }
    EXPECT_TRUE(shown.contains("\\x1b]0;TITLE\\x07\\x1b[2J\\x1b[6nDATA 00012 +22.82\r\nEND"))
        << shown.toStdString();
    EXPECT_FALSE(shown.contains('\x1b')) << shown.toStdString();
    EXPECT_FALSE(shown.contains('\x07')) << shown.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modes, MonitorOnATerminal, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Raw" : "Shown"; });

const QByteArray kLine = "DATA 00012 +22.82 004.6 00:00:00\r\n";

struct FailedOutput {
    const char* name;
    bool fullDisk;  // else a pipe whose reader has gone
    const char* reason;
};

void PrintTo(const FailedOutput& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class MonitorOutputFails : public CliTest, public ::testing::WithParamInterface<FailedOutput> {};

TEST_P(MonitorOutputFails, EndsByItselfWithFourAndTheLogKept) {
    const FailedOutput& c = GetParam();
    startSim();
    RawRun run;
    run.args = {"monitor", "--log", homeBytes("live.log")};
    if (c.fullDisk) {
        run.out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ::close(ends[0]);  // as `| head -c 100` does once it has its bytes
        run.out = ends[1];
    }
    ASSERT_GE(run.out, 0);
    RawProcess cli(home_, run);
    ASSERT_TRUE(sim_->waitForReceived(1, 10s)) << "the break-in never came";
    sim_->send(bytes(kLine.toStdString()));
    const RawResult r = cli.finish(60s);
    ASSERT_TRUE(r.finished) << "still watching after its standard output failed";
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    const QByteArray said = QByteArray("Cannot write to standard output: ") + c.reason + "\n";
    EXPECT_EQ(r.err.count(said), 1) << r.err.toStdString();
    // What reached the log before the end is in it (the line may have come in two reads).
    const QByteArray log = readFile(home_.path("live.log"));
    EXPECT_FALSE(log.isEmpty());
    EXPECT_TRUE(kLine.startsWith(log)) << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Targets, MonitorOutputFails,
                         ::testing::Values(FailedOutput{"FullDisk", true,
                                                        "No space left on device"},
                                           FailedOutput{"ReaderGone", false, "Broken pipe"}),
                         [](const auto& info) { return std::string(info.param.name); });

class MonitorSignal : public CliTest, public ::testing::WithParamInterface<int> {};

// A closed terminal or SSH session ends the watch as SIGTERM does.
TEST_P(MonitorSignal, EndsWithZeroAndTheLogClosed) {
    startSim();
    CliProcess cli(home_, expand({"monitor", "--log", "{home}/live.log"}));
    ASSERT_TRUE(sim_->waitForReceived(1, 10s)) << "the break-in never came";
    sim_->send(bytes(kLine.toStdString()));
    ASSERT_TRUE(sim_->waitFor([&] { return readFile(home_.path("live.log")) == kLine; }, 20s));
    cli.signal(GetParam());
    const CliResult r = cli.finish();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, kLine);
    EXPECT_EQ(readFile(home_.path("live.log")), kLine);
}

INSTANTIATE_TEST_SUITE_P(Signals, MonitorSignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) {
                             return std::string(info.param == SIGHUP ? "Hangup" : "Terminate");
                         });

struct Rotation {
    const char* name;
    // Done to the log at path between the first line and the second, as a
    // rotation does it; the file the first line must end up in, "" if none.
    std::function<QString(const QString& path)> rotate;
    bool byLogrotate = false;  // skipped where logrotate is not installed
};

void PrintTo(const Rotation& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

QString renamed(const QString& path) {
    const QString old = path + ".1";
    EXPECT_EQ(std::rename(QFile::encodeName(path).constData(), QFile::encodeName(old).constData()),
              0);
    return old;
}

void touch(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
}

QString logrotateProgram() {
    return QStandardPaths::findExecutable(QStringLiteral("logrotate"),
                                          {"/usr/sbin", "/sbin", "/usr/bin"});
}

// The README's stanza run by logrotate itself: rename, a new file made, the
// old one compressed and removed.
QString rotatedByLogrotate(const QString& path) {
    const QString folder = QFileInfo(path).path();
    const QString conf = folder + "/logrotate.conf";
    writeFile(conf, (path + " {\n    weekly\n    rotate 8\n    compress\n    missingok\n"
                            "    notifempty\n    create 0644\n}\n")
                        .toUtf8());
    QProcess rotate;
    rotate.start(logrotateProgram(), {"-f", "-s", folder + "/logrotate.state", conf});
    EXPECT_TRUE(rotate.waitForFinished(60000));
    EXPECT_EQ(rotate.exitCode(), 0) << rotate.readAllStandardError().toStdString();
    QProcess unzip;
    unzip.start(QStringLiteral("gzip"), {"-dc", path + ".1.gz"});
    EXPECT_TRUE(unzip.waitForFinished(60000));
    EXPECT_EQ(unzip.readAllStandardOutput(), kLine);
    return QString();
}

class MonitorLogRotation : public CliTest, public ::testing::WithParamInterface<Rotation> {};

TEST_P(MonitorLogRotation, TheLogFollowsItsName) {
    if (GetParam().byLogrotate && logrotateProgram().isEmpty()) {
        GTEST_SKIP() << "logrotate is not installed";
    }
    const QString log = home_.path("live.log");
    const QByteArray second = "DATA 00013 +22.79 004.7 00:00:02\r\n";
    startSim();
    CliProcess cli(home_, expand({"monitor", "--log", "{home}/live.log"}));
    ASSERT_TRUE(sim_->waitForReceived(1, 10s)) << "the break-in never came";
    sim_->send(bytes(kLine.toStdString()));
    ASSERT_TRUE(sim_->waitFor([&] { return readFile(log) == kLine; }, 20s));
    const QString old = GetParam().rotate(log);
    sim_->send(bytes(second.toStdString()));
    EXPECT_TRUE(sim_->waitFor([&] { return readFile(log) == second; }, 20s))
        << readFile(log).toStdString();
    cli.signal(SIGINT);
    const CliResult r = cli.finish();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, kLine + second);
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    EXPECT_EQ(readFile(log), second);
    if (!old.isEmpty()) {
        EXPECT_EQ(readFile(old), kLine);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MonitorLogRotation,
    ::testing::Values(Rotation{"RenamedAndANewOneMade",
                               [](const QString& path) {
                                   const QString old = renamed(path);
                                   touch(path);
                                   return old;
                               }},
                      Rotation{"RenamedOnly", renamed},
                      // logrotate's compress step: the renamed file is read, then removed.
                      Rotation{"RenamedAndCompressed",
                               [](const QString& path) {
                                   const QString old = renamed(path);
                                   touch(path);
                                   EXPECT_EQ(readFile(old), kLine);
                                   EXPECT_TRUE(QFile::remove(old));
                                   return QString();
                               }},
                      Rotation{"Removed",
                               [](const QString& path) {
                                   EXPECT_TRUE(QFile::remove(path));
                                   return QString();
                               }},
                      Rotation{"ByLogrotate", rotatedByLogrotate, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A FIFO no one reads would fill and hold every write, and with it the
// duration: refused at the start instead.
TEST_F(CliTest, MonitorRefusesAFifoAsItsLog) {
    const QString fifo = home_.path("live.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    startSim();
    CliProcess cli(home_, expand({"monitor", "--duration", "3", "--log", "{home}/live.fifo"}));
    ASSERT_TRUE(sim_->waitForReceived(1, 10s)) << "the break-in never came";
    // More than a pipe holds.
    std::string lines;
    for (int i = 0; i < 3000; ++i) {
        lines += kLine.toStdString();
    }
    sim_->send(bytes(lines));
    const CliResult r = cli.finish(60s);
    ASSERT_TRUE(r.finished) << "held up by the FIFO";
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(
        ("Cannot open the log " + fifo + ": a pipe or socket, not a file\n").toUtf8()))
        << r.err.toStdString();
}

struct PortCase {
    const char* name;
    QStringList args;  // "{gone}" is a device path that does not exist
    bool hangUp;       // the device goes away once the run has started
    int exitCode;
    const char* line;  // the message, a whole line
};

void PrintTo(const PortCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class PortInMessages : public CliTest, public ::testing::WithParamInterface<PortCase> {};

// A port the user named by its path is called by that path; one named COMn
// (on the command line or in the settings) keeps its name.
TEST_P(PortInMessages, IsCalledWhatTheUserCalledIt) {
    const PortCase& c = GetParam();
    startSim();
    const QString gone = home_.path("ttyGone");
    home_.set(QStringLiteral("PortDevices/COM3"), gone);
    QStringList args = expand(c.args);
    args.replaceInStrings("{gone}", gone);
    CliProcess cli(home_, args);
    if (c.hangUp) {
        ASSERT_TRUE(sim_->waitForReceived(1, 10s)) << "the break-in never came";
        sim_->hangup();
    }
    const CliResult r = cli.finish();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
    QString line = expand({c.line}).front();
    line.replace("{gone}", gone);
    EXPECT_TRUE(r.err.contains("\n" + line.toUtf8() + "\n") || r.err.startsWith(line.toUtf8()))
        << r.err.toStdString();
    if (c.args.join(' ').contains(QLatin1Char('/'))) {
        EXPECT_FALSE(r.err.contains("COM2")) << r.err.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortInMessages,
    ::testing::Values(PortCase{"MonitorByPath",
                               {"--port", "{dev}", "monitor"},
                               true,
                               3,
                               "{dev}: the device went away."},
                      PortCase{
                          "MonitorByName", {"monitor"}, true, 3, "COM2: the device went away."},
                      PortCase{"MissingByPath",
                               {"--port", "{gone}", "version"},
                               false,
                               3,
                               "{gone}: No such file or directory"},
                      PortCase{"MissingByName",
                               {"--port", "COM3", "version"},
                               false,
                               3,
                               "COM3 ({gone}): No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ventaro::testing

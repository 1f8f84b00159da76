// ventaro-cli under faults: a device that vanishes mid-transfer, a full disk,
// a file size limit, an instrument that ends a download early, and a kill in
// the middle of one. Each run: its exit code, what it says, and the bytes of
// the file it was told to write.
#include "tests/cli/cli_fixture.h"
#include "tests/support/expected_records.h"
#include "tests/support/small_disk.h"

#include "sim/records.h"

#include <QDir>
#include <QFileInfo>

#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>

namespace ventaro::testing {
namespace {

// The last byte count a capture's progress line showed, 0 before the first.
int countShown(const QByteArray& err) {
    const qsizetype at = err.lastIndexOf("Bytes Rcv'd: ");
    if (at < 0) {
        return 0;
    }
    QByteArray digits;
    for (qsizetype i = at + 13; i < err.size() && std::isdigit(uchar(err[i])); ++i) {
        digits += err[i];
    }
    return digits.toInt();
}

const QByteArray kOldFile = "the records of last week\r\n";

std::string longProgram(size_t size) {
    std::string text;
    for (int line = 10; text.size() < size; line += 10) {
        text += std::to_string(line) + " PRINT \"SENSOR VALUE\"; X\r\n";
    }
    return text;
}

struct FaultRun {
    const char* name;
    std::function<void(brenvix::SimConfig&)> setUp;
    QStringList args;  // "{target}" is the file the command writes or reads
    // Runs while the command does, given the process and the target; may be empty.
    std::function<void(CliTest&, CliProcess&, const QString&)> during;
    int exitCode;
    const char* errText;
    bool targetExists;  // the target holds kOldFile before the run
    std::function<void(const QString& target, const CliTest&)> checkFile;
};

void PrintTo(const FaultRun& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class Faults : public CliTest, public ::testing::WithParamInterface<FaultRun> {};

TEST_P(Faults, ExitCodeMessageAndFile) {
    const FaultRun& c = GetParam();
    brenvix::SimConfig config;
    if (c.setUp) {
        c.setUp(config);
    }
    startSim(config);
    const QString target = home_.path("target");
    if (c.targetExists) {
        writeFile(target, kOldFile);
    }
    QStringList args = expand(c.args);
    args.replaceInStrings("{target}", target);
    CliProcess cli(home_, args);
    if (c.during) {
        c.during(*this, cli, target);
    }
    const CliResult r = cli.finish(90s);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.errText)) << r.err.toStdString();
    if (c.checkFile) {
        c.checkFile(target, *this);
    }
}

// The whole records file a clean download writes.
QByteArray wholeRecords() {
    return expectedRecordsFile(brenvix::SimConfig{}.records);
}

void paced(brenvix::SimConfig& config) {
    config.baud = 9600;
}

void hangUpOnceWritten(CliTest& t, CliProcess&, const QString& target) {
    ASSERT_TRUE(t.sim_->waitFor([&] { return QFileInfo(target + ".partial").size() > 3000; }, 60s));
    t.sim_->hangup();
}

void killOnceWritten(CliTest& t, CliProcess& cli, const QString& target) {
    const QString partial = target + ".partial";
    ASSERT_TRUE(t.sim_->waitFor([&] { return QFileInfo(partial).size() > 3000; }, 60s));
    cli.signal(SIGKILL);
}

void targetIsAPrefixOfTheRecords(const QString& target, const CliTest&) {
    EXPECT_FALSE(QFileInfo::exists(target));
    const QByteArray file = readFile(target + ".partial");
    EXPECT_GT(file.size(), 3000);
    EXPECT_LT(file.size(), wholeRecords().size());
    EXPECT_TRUE(wholeRecords().startsWith(file));
}

void oldFileKeptAndPartialBesideIt(const QString& target, const CliTest&) {
    EXPECT_EQ(readFile(target), kOldFile);
    QByteArray partial = readFile(target + ".partial");
    EXPECT_GT(partial.size(), 300);
    // A download that ended closes its last line, maybe before the record's last value.
    if (partial.endsWith("\r\n")) {
        partial.chop(2);
    }
    EXPECT_TRUE(wholeRecords().startsWith(partial)) << partial.left(200).toStdString();
}

void oldFileKept(const QString& target, const CliTest&) {
    EXPECT_EQ(readFile(target), kOldFile);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Faults,
    ::testing::Values(
        FaultRun{"DeviceKilledMidGetRecords",
                 paced,
                 {"--baud", "9600", "get-records", "{target}"},
                 hangUpOnceWritten,
                 3,
                 "device went away",
                 false,
                 targetIsAPrefixOfTheRecords},
        FaultRun{"DeviceKilledMidGetRecordsKeepsTheOldFile",
                 paced,
                 {"--baud", "9600", "get-records", "{target}"},
                 [](CliTest& t, CliProcess&, const QString& target) {
                     const QString partial = target + ".partial";
                     ASSERT_TRUE(
                         t.sim_->waitFor([&] { return QFileInfo(partial).size() > 3000; }, 60s));
                     t.sim_->hangup();
                 },
                 3,
                 "records received are in",
                 true,
                 oldFileKeptAndPartialBesideIt},
        FaultRun{"EotFirst",
                 [](brenvix::SimConfig& c) { c.faults[1] = brenvix::Fault::EarlyEot; },
                 {"get-records", "{target}"},
                 {},
                 7,
                 "Only 0 of 0 records were received",
                 true,
                 oldFileKept},
        FaultRun{"EotEarly",
                 [](brenvix::SimConfig& c) { c.faults[10] = brenvix::Fault::EarlyEot; },
                 {"get-records", "{target}"},
                 {},
                 7,
                 "Only 20 of 300 records were received",
                 true,
                 oldFileKeptAndPartialBesideIt},
        FaultRun{"SigkillMidDownloadKeepsTheOldFile",
                 paced,
                 {"--baud", "9600", "get-records", "{target}"},
                 killOnceWritten,
                 -1,
                 "",
                 true,
                 oldFileKeptAndPartialBesideIt},
        FaultRun{"DevFullAsTheRecordsFile",
                 {},
                 {"get-records", "/dev/full"},
                 {},
                 4,
                 "No space left on device",
                 false,
                 {}},
        FaultRun{"DeviceKilledMidGetPgm",
                 [](brenvix::SimConfig& c) {
                     c.program = bytes(longProgram(3000));
                     c.baud = 1200;
                 },
                 {"--baud", "1200", "get-pgm", "{target}"},
                 [](CliTest& t, CliProcess& cli, const QString&) {
                     // Past 30 bytes, however the reads happened to split them.
                     ASSERT_TRUE(
                         t.sim_->waitFor([&] { return countShown(cli.errSoFar()) > 30; }, 60s));
                     t.sim_->hangup();
                 },
                 3,
                 "device went away during the capture",
                 false,
                 [](const QString& target, const CliTest&) {
                     // What came, with no end mark: not to be taken for a whole program.
                     EXPECT_FALSE(QFileInfo::exists(target));
                     const QByteArray file = readFile(target + ".partial");
                     EXPECT_GT(file.size(), 30);
                     EXPECT_FALSE(file.contains('\0'));
                     EXPECT_TRUE(QByteArray::fromStdString(longProgram(3000)).startsWith(file));
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// The send of a vanished device ends at once instead of writing into EIO: while a send of
// half the program, begun beside it on a live line at the same pace, is still going.
TEST_F(CliTest, SendPgmToAVanishedDeviceEndsPromptly) {
    const QByteArray program = QByteArray::fromStdString(longProgram(2000));
    writeFile(home_.path("long.pgm"), program);
    writeFile(home_.path("half.pgm"), program.left(program.size() / 2));
    CliHome liveHome;
    const auto liveClock = makeTestClock(liveHome.clockSpeed);
    brenvix::Simulator live({}, *liveClock);
    liveHome.set(QStringLiteral("PortDevices/COM2"), QString::fromStdString(live.openPty()));
    live.start();
    CliProcess liveSend(liveHome, {"send-pgm", home_.path("half.pgm")});
    ASSERT_TRUE(live.waitFor([&] { return !live.storedProgram().empty(); }, 30s));

    startSim();
    CliProcess cli(home_, expand({"send-pgm", "{home}/long.pgm"}));
    ASSERT_TRUE(sim_->waitFor([&] { return sim_->storedProgram().size() >= 20; }, 30s))
        << cli.errSoFar().toStdString();
    sim_->hangup();
    const CliResult r = cli.finish(60s);
    const size_t liveSent = live.storedProgram().size();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    // The send on the live line was still going.
    EXPECT_TRUE(live.waitFor([&] { return live.storedProgram().size() > liveSent; }, 30s))
        << "the cut send took as long as a whole one";
}

// A program request answered without the ready marker, or not at all: the
// program still goes out (the instrument may take it), but never as success.
TEST_F(CliTest, SendPgmThatTheInstrumentNeverAcceptedIsNotASuccess) {
    for (const char* answer : {"MEMORY FULL\r\n", ""}) {
        brenvix::SimConfig config;
        config.scriptedReplies[0x04] = {answer};
        startSim(config);
        writeFile(home_.path("p.pgm"), "10 A\r\n");
        const CliResult r = Run({"send-pgm", "{home}/p.pgm"});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        const QByteArray said = *answer ? "it answered \"MEMORY FULL\"" : "it did not answer";
        EXPECT_TRUE(r.err.contains(said)) << r.err.toStdString();
        EXPECT_TRUE(sim_->waitFor([&] { return sim_->receivedBytes().size() > 6; }, 5s));
    }
}

// Days at the paced rate: asked first, and without --yes nothing is touched.
TEST_F(CliTest, SendPgmOfAHugeFileNeedsYes) {
    startSim();
    writeFile(home_.path("huge.pgm"), QByteArray(1'200'000, 'A'));
    const CliResult r = Run({"send-pgm", "{home}/huge.pgm"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("sending it would take about 3.3 hours")) << r.err.toStdString();
    EXPECT_TRUE(sentIs({}));
}

// Lines the instrument printed while a transfer probed it reach the user too.
TEST_F(CliTest, NoLineIsLostToTheProbeOfARefusedTransfer) {
    brenvix::SimConfig config;
    config.busy = true;
    startSim(config);
    const CliResult r = Run({"get-records", "{home}/r.txt"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    std::vector<int> numbers;
    for (const QByteArray& line : r.err.split('\n')) {
        if (line.startsWith("DATA ")) {
            numbers.push_back(line.mid(5, 5).toInt());
        }
    }
    ASSERT_GT(numbers.size(), 10u) << r.err.toStdString();
    for (size_t i = 1; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << r.err.toStdString();
    }
}

// A file that cannot be used is found before the instrument is asked
// anything: a running user program is not stopped for nothing.
TEST_F(CliTest, AnUnusableFileLeavesOperateModeAlone) {
    for (const QStringList& args : {QStringList{"--yes", "get-pgm", "{home}/no/such/folder/p.pgm"},
                                    QStringList{"--yes", "get-ascii-pgm", "{home}"},
                                    QStringList{"--yes", "send-pgm", "{home}/missing.pgm"}}) {
        brenvix::SimConfig config;
        config.operateMode = true;
        startSim(config);
        const CliResult r = Run(args);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("Windows cannot open file.")) << r.err.toStdString();
        EXPECT_TRUE(sentIs({})) << args.join(' ').toStdString();
        EXPECT_TRUE(sim_->operateMode());
    }
}

struct DiskRun {
    const char* name;
    brenvix::SimConfig config;
    QStringList args;  // "{disk}/x" is a file on the full disk
};

void PrintTo(const DiskRun& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class FullDisk : public CliTest, public ::testing::WithParamInterface<DiskRun> {};

TEST_P(FullDisk, SaysSoAndExitsWithTheFileCode) {
    SmallDisk disk;
    if (!disk.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    startSim(GetParam().config);
    QStringList args = expand(GetParam().args);
    args.replaceInStrings("{disk}", disk.path({}).chopped(1));
    const CliResult r = runCli(home_, args);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("No space left on device")) << r.err.toStdString();
}

brenvix::SimConfig withProgramOf(size_t size) {
    brenvix::SimConfig config;
    config.program = bytes(longProgram(size));
    return config;
}

brenvix::SimConfig withLargeRecords() {
    brenvix::SimConfig config;
    config.records = brenvix::largeDemoRecords();  // a CSV larger than the disk
    return config;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FullDisk,
    ::testing::Values(DiskRun{"GetRecords", {}, {"get-records", "{disk}/records.txt"}},
                      DiskRun{"GetPgm", withProgramOf(12000), {"get-pgm", "{disk}/p.pgm"}},
                      DiskRun{"Csv",
                              withLargeRecords(),
                              {"--csv", "{disk}/records.csv", "get-records", "{home}/r.txt"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ventaro::testing

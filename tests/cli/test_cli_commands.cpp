// ventaro-cli's one-key commands, its exit codes for every failure, and the
// ports listing, run as a process against the simulator.
#include "tests/cli/cli_fixture.h"

#include "platform/port_description.h"
#include "platform/serial_port.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace ventaro::testing {
namespace {

// One row of the one-key table: the simulator starts in or out of operate mode, the tool runs with
// these arguments, and afterwards its standard output, the bytes the instrument heard and its
// final mode are compared with the row.
struct OneKeyCase {
    const char* name;
    QStringList args;
    // Whether the simulator is running its user program before the command; the
    // ChecksumInOperateMode row gets a different answer because of it.
    bool operateMode;
    std::vector<uint8_t> sent;  // after the break-in
    std::string out;            // "%04X" stands for the program's checksum
    // The mode the simulator must end in: Operate turns it on, ExitOperateWithYes turns it off,
    // and every other row leaves it as it started.
    bool operateAfter;
};

// Names the case when it fails, instead of dumping its bytes.
void PrintTo(const OneKeyCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

// Each OneKeyCase value becomes its own test, with a simulator freshly started from that row's
// settings.
class OneKey : public CliTest, public ::testing::WithParamInterface<OneKeyCase> {};

TEST_P(OneKey, SendsItsByteAndPrintsTheAnswer) {
    const OneKeyCase& c = GetParam();
    brenvix::SimConfig config;
    config.operateMode = c.operateMode;
    startSim(config);
    // Run waits for the process, so the asserts below see its finished output and the simulator's
    // state after it exited.
    const CliResult r = Run(c.args);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    char expected[128];
    // The row's text is used as a printf format, so "CHECKSUM: %04X" with a checksum of 0x3A7
    // becomes "CHECKSUM: 03A7"; rows without a conversion ignore the extra argument, and every
    // row's text fits in the 128 bytes.
    std::snprintf(expected, sizeof expected, c.out.c_str(), unsigned(sim_->programChecksum()));
    EXPECT_EQ(r.out.toStdString(), expected);
    // Even with --quiet, a successful one-key command writes its answer to standard output and
    // nothing to standard error.
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    EXPECT_TRUE(sentIs(c.sent));
    EXPECT_EQ(sim_->operateMode(), c.operateAfter);
}

// The name generator gives each row a readable test name, such as
// Commands/OneKey.SendsItsByteAndPrintsTheAnswer/Version, instead of a number.
INSTANTIATE_TEST_SUITE_P(
    Commands, OneKey,
    ::testing::Values(
        OneKeyCase{"Version", {"version"}, false, {0x16}, "BRENVIX FIRMWARE V2.07 (SIM)\n", false},
        OneKeyCase{"Checksum", {"checksum"}, false, {0x10}, "CHECKSUM: %04X\n", false},
        OneKeyCase{"ChecksumInOperateMode", {"checksum"}, true, {0x10}, "PRESS ^X TO EXIT\n", true},
        OneKeyCase{"Operate", {"operate"}, false, {0x0F}, "OPERATING USER PROGRAM\n", true},
        OneKeyCase{"SetTime", {"set-time"}, false, {0x14}, "ENTER TIME HH:MM:SS \n", false},
        OneKeyCase{"EraseRecords", {"erase-records"}, false, {0x05}, "RECORDS ERASED\n", false},
        OneKeyCase{"ExitOperateWithYes",
                   {"--yes", "exit-operate"},
                   true,
                   {0x18, 'Y'},
                   "EXIT USER PROGRAM (Y/N) ? Y\nUSER PROGRAM EXITED.\n",
                   false},
        OneKeyCase{"ExitOperateWhenNotRunning",
                   {"exit-operate"},
                   false,
                   {0x18},
                   "NO USER PROGRAM RUNNING\n",
                   false},
        OneKeyCase{"QuietKeepsTheAnswer",
                   {"--quiet", "version"},
                   false,
                   {0x16},
                   "BRENVIX FIRMWARE V2.07 (SIM)\n",
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every failure, its exit code and what standard error says.
struct FailureCase {
    const char* name;
    // Adjusts the simulator's config before it starts; an empty function keeps the defaults.
    std::function<void(brenvix::SimConfig&)> setUp;
    QStringList args;
    int exitCode;
    // Expected somewhere in standard error; {home} in it is replaced with the test home's path
    // before the match.
    const char* errText;
    // Extra checks that run after the exit code and message match, given the fixture and its home;
    // may be empty.
    std::function<void(CliTest&, const CliHome&)> check;
};

// Names the case when it fails, instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class Failures : public CliTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, ExitWithTheirCodeAndSayWhy) {
    const FailureCase& c = GetParam();
    brenvix::SimConfig config;
    if (c.setUp) {
        c.setUp(config);
    }
    startSim(config);
    // Written before every row so that rows can point the port or the records file at an existing
    // file, and keepFileKept can prove a failed download did not overwrite it.
    writeFile(home_.path("keep.txt"), "precious");
    const CliResult r = Run(c.args);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
    // Passing the expected text through expand turns {home} into the real path, so messages that
    // quote a path can be matched exactly.
    EXPECT_TRUE(r.err.contains(expand({c.errText}).front().toUtf8())) << r.err.toStdString();
    if (c.check) {
        c.check(*this, home_);
    }
}

// The generic open failure, checked as a prefix by the held-port and wait-port tests, which then
// look for their own reason after it.
const char* const kCannotOpenPort =
    "Unable to open COM port.\nThe port may be in use or does not exist on your machine.\n";

// Past the 255 bytes a name may have: nothing on the way to the file says so
// but the system.
const std::string kNameTooLong =
    "Windows cannot open file.\n{home}/" + std::string(300, 'r') + ": File name too long\n";

// A file the tool cannot write is found before any command byte goes out, so the instrument hears
// nothing after the break-in.
void nothingAfterTheBreakIn(CliTest& t, const CliHome&) {
    EXPECT_TRUE(t.sentIs({}));
}

// A silent or busy instrument must leave the file named as the records target with the text
// written before the run.
void keepFileKept(CliTest&, const CliHome& home) {
    EXPECT_EQ(readFile(home.path("keep.txt")), "precious");
}

// The codes the table pins down: 2 for usage, 3 for the port, 4 for a local file, and 1 for an
// instrument that refuses or does not answer.
INSTANTIATE_TEST_SUITE_P(
    Codes, Failures,
    ::testing::Values(
        FailureCase{"BadUsage", {}, {"--baud", "19200", "version"}, 2, "Usage: ventaro-cli", {}},
        FailureCase{"PortNotThere",
                    {},
                    {"--port", "/nonexistent/ttyS9", "version"},
                    3,
                    "\n/nonexistent/ttyS9: No such file or directory\n",
                    {}},
        FailureCase{"PortIsAFile",
                    {},
                    {"--port", "{home}/keep.txt", "version"},
                    3,
                    "\n{home}/keep.txt: the device is not a serial port\n",
                    {}},
        FailureCase{"PortIsNotATerminal",
                    {},
                    {"--port", "/dev/null", "version"},
                    3,
                    "\n/dev/null: Inappropriate ioctl for device (not a serial port)\n",
                    {}},
        FailureCase{"PortIsAFolder",
                    {},
                    {"--port", "{home}", "version"},
                    3,
                    "\n{home}: Is a directory (not a serial port)\n",
                    {}},
        FailureCase{"RecordsFileNameTooLong",
                    {},
                    {"get-records", "{home}/" + QString(300, QLatin1Char('r'))},
                    4,
                    kNameTooLong.c_str(),
                    nothingAfterTheBreakIn},
        FailureCase{"RecordsFileNotWritable",
                    {},
                    {"get-records", "{home}/no/such/folder/r.txt"},
                    4,
                    "Windows cannot open file.\n{home}/no/such/folder/r.txt: No such file or "
                    "directory\n",
                    nothingAfterTheBreakIn},
        FailureCase{"ProgramFileNotWritable",
                    {},
                    {"get-pgm", "{home}"},
                    4,
                    "Windows cannot open file.\n{home}: Is a directory\n",
                    {}},
        FailureCase{"SendFileMissing",
                    {},
                    {"send-pgm", "{home}/missing.pgm"},
                    4,
                    "Windows cannot open file.\n{home}/missing.pgm: No such file or directory\n",
                    {}},
        FailureCase{"InstrumentSilent",
                    [](brenvix::SimConfig& c) { c.answerRecordsRequest = false; },
                    {"get-records", "{home}/keep.txt"},
                    1,
                    "The Brenvix is not responding\n",
                    keepFileKept},
        FailureCase{"InstrumentBusy",
                    [](brenvix::SimConfig& c) { c.busy = true; },
                    {"get-records", "{home}/keep.txt"},
                    1,
                    "You cannot Get Records while\nthe Brenvix is sending serial data.\n",
                    keepFileKept},
        FailureCase{"SilentToAOneKeyCommand",
                    [](brenvix::SimConfig& c) { c.scriptedReplies[0x16] = {""}; },
                    {"version"},
                    1,
                    "The Brenvix is not responding\n",
                    {}},
        FailureCase{"OperateModeWithoutYes",
                    [](brenvix::SimConfig& c) { c.operateMode = true; },
                    {"get-pgm", "{home}/new.pgm"},
                    1,
                    "The Brenvix is in OPERATE MODE.\nDo you want to EXIT OPERATE MODE\nand get "
                    "the user program?\nAnswered No",
                    [](CliTest& t, const CliHome& home) {
                        // Without --yes the operate-mode prompt is answered N, so only the request
                        // and that N reach the instrument and no program file is created.
                        EXPECT_TRUE(t.sentIs({0x10, 'N'}));
                        EXPECT_FALSE(QFileInfo::exists(home.path("new.pgm")));
                    }},
        FailureCase{"ExitOperateWithoutYes",
                    [](brenvix::SimConfig& c) { c.operateMode = true; },
                    {"exit-operate"},
                    1,
                    "Answered N: the Brenvix stays in operate mode",
                    [](CliTest& t, const CliHome&) {
                        // The same prompt as in ExitOperateWithYes, answered N this time, so the
                        // simulator stays in operate mode.
                        EXPECT_TRUE(t.sentIs({0x18, 'N'}));
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, PortHeldByAnotherProgramExitsThreeWithTheReason) {
    startSim();
    plat::SerialPort held;
    // The test holds the very device the tool would open for the whole run, so the tool's own open
    // fails.
    ASSERT_TRUE(held.open(device_.toStdString()));
    const CliResult r = Run({"version"});
    // Released only after Run returns, so the port is held for the whole of the tool's attempt.
    held.close();
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.err.startsWith(kCannotOpenPort)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("(in use by another program)\n")) << r.err.toStdString();
}

// An adapter plugged in after the run was started (by udev or a timer).
TEST_F(CliTest, WaitPortRunsOnceTheDeviceAppears) {
    startSim();
    // Nothing exists at this path when the tool starts, so it must keep looking for it.
    const QString adapter = home_.path("adapter");
    // Seconds of the tool's clock, which may run faster than the second waited here.
    CliProcess cli(home_, {"--port", adapter, "--wait-port", "100", "version"});
    // It sleeps only between its looks for the device.
    ASSERT_TRUE(sim_->waitFor([&] { return cli.sleeping(); }, 30s)) << "it never waited";
    // Only once the tool is sleeping between looks does the path come to reach the simulator, so
    // its next look finds the device and the version answer arrives.
    ASSERT_TRUE(sim_->keepLink(adapter.toStdString()));
    const CliResult r = cli.finish();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "BRENVIX FIRMWARE V2.07 (SIM)\n");
}

TEST_F(CliTest, WaitPortGivesUpWithThreeWhenTheDeviceNeverComes) {
    // Taken before the run, so the elapsed time covers the tool's whole wait.
    const auto start = std::chrono::steady_clock::now();
    // No simulator is started: the path never appears, and the tool must give up after its one
    // second.
    const CliResult r = Run({"--port", "{home}/never", "--wait-port", "1", "version"});
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    // A second of the tool's clock.
    EXPECT_GE(makeTestClock(home_.clockSpeed)->fromReal(std::chrono::steady_clock::now() - start),
              1s);
    EXPECT_TRUE(r.err.startsWith(kCannotOpenPort)) << r.err.toStdString();
}

// udev's stable names: a link per adapter; one that leads nowhere is not a name.
TEST_F(CliTest, StableNamesAreTheLinksThatLeadToADevice) {
    startSim();
    const QString folder = home_.path("by-id");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString adapter = folder + "/usb-Acme_Serial_A1B2-if00-port0";
    ASSERT_TRUE(QFile::link(device_, adapter));
    ASSERT_TRUE(QFile::link("/nonexistent/ttyUSB9", folder + "/usb-Gone-if00-port0"));
    QFile plain(folder + "/notes.txt");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    // Of the three entries, only the link that resolves to a device counts; the dangling link and
    // the plain file are left out, hence a size of 1.
    const QMap<QString, QString> names = plat::stableNames(folder);
    ASSERT_EQ(names.size(), 1);
    // The map is keyed by the device's canonical path, so the lookup canonicalizes device_ the
    // same way.
    EXPECT_EQ(names.value(QFileInfo(device_).canonicalFilePath()), adapter);
    // A machine port prints as its path, two spaces, and its description in parentheses.
    EXPECT_EQ((plat::MachinePort{adapter, "Acme Serial"}.text()), adapter + "  (Acme Serial)");
}

TEST_F(CliTest, PortsListsThePseudoTerminalCom2PointsAt) {
    startSim();
    const CliResult r = Run({"ports"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The star marks COM2, the name in use, shown with the device it is set to.
    EXPECT_TRUE(r.out.contains(("* COM2  " + device_ + "\n").toUtf8())) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("  COM1  ")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Serial devices found on this machine:\n"));
    // Listing needs no port: the instrument heard nothing.
    EXPECT_TRUE(sim_->receivedBytes().empty());
}

TEST_F(CliTest, PortOptionSelectsANameOrADeviceForThisRunOnly) {
    startSim();
    // COM2, the name used without --port, is pointed at a path that does not exist, and COM5 at
    // the simulator's device.
    home_.set("PortDevices/COM2", "/dev/ventaro-elsewhere");
    home_.set("PortDevices/COM5", device_);
    // The listing moves its star to COM5 when that name is given for the run.
    EXPECT_TRUE(Run({"ports", "--port", "COM5"}).out.contains(("* COM5  " + device_).toUtf8()));
    EXPECT_EQ(Run({"--port", "COM5", "version"}).exitCode, 0);
    // A device path given directly works too, with no name in between.
    EXPECT_EQ(Run({"--port", "{dev}", "version"}).exitCode, 0);
    // Nothing was written back.
    EXPECT_EQ(Run({"version"}).exitCode, 3);
}

}  // namespace
}  // namespace ventaro::testing

// What ventaro-cli writes where: control characters from the line on a
// terminal, and a result that could not be written.
#include "tests/cli/cli_fixture.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

namespace ventaro::testing {
namespace {

// Both ends of a pseudo-terminal: the tool writes to the slave as to a
// user's terminal, the test reads the master.
struct Terminal {
    // Both stay -1 unless openpty succeeds; openpty fills them with the two ends of one new
    // pseudo-terminal.
    int master = -1;
    int slave = -1;
    Terminal() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
};

// The parameter is true when the tool is run with --raw.
class TerminalOutput : public CliTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TerminalOutput, ControlsFromTheLineAreShownUnlessRaw) {
    const bool raw = GetParam();
    brenvix::SimConfig config;
    // Before the command (standard error) and as its answer (standard output).
    config.scriptedReplies[0x03] = {"HELLO \x1b]0;owned\x07\r\n"};
    // The answer holds the clear-screen sequence ESC [2J and the single byte 0x9d.
    config.scriptedReplies[0x16] = {"V2 \x1b[2J\x9d\r\n"};
    startSim(config);
    Terminal out;
    Terminal err;
    RawRun run;
    run.args =
        raw ? std::vector<QByteArray>{"--raw", "version"} : std::vector<QByteArray>{"version"};
    // The child writes to the slave, so it sees a terminal; the test reads what arrives on the
    // master.
    run.out = out.slave;
    run.outRead = out.master;
    run.err = err.slave;
    run.errRead = err.master;
    const RawResult r = RawProcess(home_, run).finish();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    if (raw) {
        // Raw mode passes the controls through, and the lone byte 0x9d arrives UTF-8 encoded as C2
        // 9D.
        EXPECT_TRUE(r.out.contains("V2 \x1b[2J\xc2\x9d")) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains("HELLO \x1b]0;owned\x07")) << r.err.toStdString();
        return;
    }
    // In shown mode each control byte is written as the text \xNN instead.
    EXPECT_TRUE(r.out.contains("V2 \\x1b[2J\\x9d")) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("HELLO \\x1b]0;owned\\x07")) << r.err.toStdString();
    // No escape, bell or encoded 0x9d may be left in either stream.
    for (const QByteArray& shown : {r.out, r.err}) {
        EXPECT_FALSE(shown.contains('\x1b')) << shown.toStdString();
        EXPECT_FALSE(shown.contains('\x07'));
        EXPECT_FALSE(shown.contains("\xc2\x9d"));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TerminalOutput, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Raw" : "Shown"; });

// Three ways for a write to standard output to fail, each with its own errno text.
enum class Target { FullDisk, ReaderGone, FileSizeLimit };

struct ResultCase {
    const char* name;
    std::vector<QByteArray> args;
    Target target;
    const char* reason;
};

void PrintTo(const ResultCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class UnwrittenResult : public CliTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(UnwrittenResult, ExitsFourWithTheReasonOnce) {
    const ResultCase& c = GetParam();
    startSim();
    RawRun run;
    run.args = c.args;
    switch (c.target) {
        case Target::FullDisk:
            // Every write to /dev/full fails with ENOSPC.
            run.out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            break;
        case Target::ReaderGone: {
            int ends[2];
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            ::close(ends[0]);
            run.out = ends[1];
            break;
        }
        case Target::FileSizeLimit: {
            run.out = ::open(homeBytes("out.txt").constData(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            // Only the soft limit drops to 0, and only in the child; the hard limit is kept, so
            // the test process is not limited.
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 0;
            // Past the limit a write raises SIGXFSZ or fails with EFBIG, and the test expects an
            // exit, not that signal.
            run.inChild = [limit] { ::setrlimit(RLIMIT_FSIZE, &limit); };
            break;
        }
    }
    // A failed open in the full-disk or file-size case leaves -1 and stops the test here.
    ASSERT_GE(run.out, 0);
    const RawResult r = RawProcess(home_, run).finish();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    const QByteArray said = QByteArray("Cannot write to standard output: ") + c.reason + "\n";
    // The reason must appear exactly once, so a retried or repeated report fails the test.
    EXPECT_EQ(r.err.count(said), 1) << r.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Targets, UnwrittenResult,
    ::testing::Values(
        ResultCase{"VersionToAFullDisk", {"version"}, Target::FullDisk, "No space left on device"},
        ResultCase{"PortsToAFullDisk", {"ports"}, Target::FullDisk, "No space left on device"},
        ResultCase{"HelpToAFullDisk", {"--help"}, Target::FullDisk, "No space left on device"},
        ResultCase{"VersionToAReaderGone", {"version"}, Target::ReaderGone, "Broken pipe"},
        ResultCase{"PortsToAReaderGone", {"ports"}, Target::ReaderGone, "Broken pipe"},
        ResultCase{
            "VersionPastAFileSizeLimit", {"version"}, Target::FileSizeLimit, "File too large"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ventaro::testing

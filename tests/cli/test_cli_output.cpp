// What ventaro-cli writes where: control characters from the line on a
// terminal.
#include "tests/cli/cli_fixture.h"

#include <pty.h>
#include <unistd.h>

namespace ventaro::testing {
namespace {

// Both ends of a pseudo-terminal: the tool writes to the slave as to a
// user's terminal, the test reads the master.
struct Terminal {
    int master = -1;
    int slave = -1;
    Terminal() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
};

class TerminalOutput : public CliTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TerminalOutput, ControlsFromTheLineAreShownUnlessRaw) {
    const bool raw = GetParam();
    brenvix::SimConfig config;
    // Before the command (standard error) and as its answer (standard output).
    config.scriptedReplies[0x03] = {"HELLO \x1b]0;owned\x07\r\n"};
    config.scriptedReplies[0x16] = {"V2 \x1b[2J\x9d\r\n"};
    StartSim(config);
    Terminal out;
    Terminal err;
    RawRun run;
    run.args =
        raw ? std::vector<QByteArray>{"--raw", "version"} : std::vector<QByteArray>{"version"};
    run.out = out.slave;
    run.outRead = out.master;
    run.err = err.slave;
    run.errRead = err.master;
    const RawResult r = RawProcess(home_, run).Finish();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    if (raw) {
        EXPECT_TRUE(r.out.contains("V2 \x1b[2J\xc2\x9d")) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains("HELLO \x1b]0;owned\x07")) << r.err.toStdString();
        return;
    }
    EXPECT_TRUE(r.out.contains("V2 \\x1b[2J\\x9d")) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("HELLO \\x1b]0;owned\\x07")) << r.err.toStdString();
    for (const QByteArray& shown : {r.out, r.err}) {
        EXPECT_FALSE(shown.contains('\x1b')) << shown.toStdString();
        EXPECT_FALSE(shown.contains('\x07'));
        EXPECT_FALSE(shown.contains("\xc2\x9d"));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TerminalOutput, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Raw" : "Shown"; });

}  // namespace
}  // namespace ventaro::testing

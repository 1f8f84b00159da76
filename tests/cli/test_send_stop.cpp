// Send Pgm told to end midway (only the command-line tool's interrupt can
// do it): the send stops at the next byte and still gives everything back.
#include "device/program_send.h"
#include "serial/link.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/app_harness.h"

#include <thread>

namespace ventaro::testing {
namespace {

TEST(SendStop, EndsAtTheNextByteAndRunsTheClosingSteps) {
    AppHarness app;
    app.start();
    ASSERT_TRUE(app.sim.waitForReceived(1, 5s));
    std::vector<uint8_t> program(300, 'X');
    program.push_back(0);
    std::thread stopper([&] {
        app.sim.waitFor([&] { return app.sim.storedProgram().size() >= 10; }, 30s);
        app.window->link().setEnding(true);
    });
    TransferOutcome outcome = sendProgramAndWait(app.window->link(), program);
    stopper.join();
    const size_t stored = app.sim.storedProgram().size();
    app.window->link().setEnding(false);
    EXPECT_EQ(outcome, TransferOutcome::Interrupted);
    EXPECT_GE(stored, 10u);
    EXPECT_LE(stored, 12u);  // the byte under way when told, and no more
    // The closing steps: the window as before, the terminal read again.
    EXPECT_TRUE(app.window->terminal()->isEnabled());
    EXPECT_EQ(app.panel(2), " ");
    EXPECT_EQ(app.ui->beeps, 1);
    app.sim.send(bytes("after"));
    EXPECT_TRUE(waitUntil([&] { return app.terminalText().endsWith("after"); }));
}

}  // namespace
}  // namespace ventaro::testing

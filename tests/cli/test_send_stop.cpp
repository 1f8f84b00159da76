// Send Pgm told to end midway (only the command-line tool's interrupt can
// do it): the send stops at the next byte and still gives everything back.
#include "device/program_send.h"
#include "serial/link.h"
#include "serial/receive_thread.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/app_harness.h"

#include <thread>

namespace ventaro::testing {
namespace {

TEST(SendStop, EndsAtTheNextByteAndRunsTheClosingSteps) {
    AppHarness app;
    app.start();
    ASSERT_TRUE(app.sim.waitForReceived(1, 5s));
    const QString path = app.home.path("long.pgm");
    writeFile(path, QByteArray(300, 'X'));
    app.ui->files.push_back(path);
    std::thread stopper([&] {
        app.sim.waitFor([&] { return app.sim.storedProgram().size() >= 10; }, 30s);
        app.window->link().setEnding(true);
    });
    TransferOutcome outcome = runProgramSend(app.window->link());
    stopper.join();
    const size_t stored = app.sim.storedProgram().size();
    app.window->link().setEnding(false);
    EXPECT_EQ(outcome, TransferOutcome::Interrupted);
    EXPECT_GE(stored, 10u);
    EXPECT_LE(stored, 12u);  // the byte under way when told, and no more
    // The closing steps: the port back with the receive thread, the window as before.
    EXPECT_TRUE(app.window->link().portShared());
    EXPECT_FALSE(app.window->link().receiveHeld());
    EXPECT_TRUE(app.window->terminal()->isEnabled());
    EXPECT_EQ(app.panel(2), " ");
    EXPECT_EQ(app.ui->beeps, 1);
    app.sim.send(bytes("after"));
    EXPECT_TRUE(waitUntil([&] { return app.terminalText().endsWith("after"); }));
}

}  // namespace
}  // namespace ventaro::testing

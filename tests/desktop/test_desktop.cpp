// Under a real X server (Xvfb in the test command): pasting from a clipboard
// nobody owns, and screenshots of the windows for a person to look at. Also
// the single-instance guard, with the real program started twice.
#include "app/session_log_dialog.h"
#include "serial/link.h"
#include "tests/support/app_harness.h"

#include <QClipboard>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace ventaro::testing {
namespace {

// True only on Qt's X11 platform plugin; the clipboard and screenshot tests skip themselves
// anywhere else.
bool onX() {
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

TEST(Desktop, PastingFromAnEmptyClipboardDoesNotCrash) {
    if (!onX()) {
        GTEST_SKIP() << "needs an X server";
    }
    AppHarness app;
    app.start();
    // Waits for the start-up byte, so the program is connected before any key is pressed and the
    // byte count below starts at one.
    ASSERT_TRUE(app.sim.waitForReceived(1, 5s));
    // Both the clipboard and the X primary selection are emptied, since Shift+Insert and the
    // middle button each read one of them.
    QApplication::clipboard()->clear(QClipboard::Clipboard);
    QApplication::clipboard()->clear(QClipboard::Selection);
    TerminalEdit* terminal = app.window->terminal();
    terminal->setFocus();
    QTest::keyClick(terminal, Qt::Key_Insert, Qt::ShiftModifier);
    QTest::mouseClick(terminal->viewport(), Qt::MiddleButton, {}, QPoint(20, 20));
    QTest::keyClick(terminal, Qt::Key_V, Qt::ControlModifier);
    // The three paste gestures together must add exactly one byte after the start-up one, and no
    // pasted text may reach the terminal.
    ASSERT_TRUE(app.sim.waitForReceived(2, 5s));
    EXPECT_EQ(app.sim.receivedBytes(), (std::vector<uint8_t>{0x03, 0x16}));
    EXPECT_TRUE(terminal->text().isEmpty());
}

TEST(Desktop, MainWindowScreenshot) {
    if (!onX()) {
        GTEST_SKIP() << "needs an X server";
    }
    brenvix::SimConfig config;
    // Operate mode with a 100 ms interval keeps the simulator sending readings, so the terminal
    // fills while the test waits.
    config.operateMode = true;
    config.operateIntervalMs = 100;
    AppHarness app(config);
    app.start();
    // Five line breaks give the screenshot several lines of readings to show.
    ASSERT_TRUE(waitUntil([&] { return app.terminalText().count(QLatin1Char('\n')) >= 5; }));
    app.screenshot(app.window, QStringLiteral("main-window"));
    app.window->showHexView();
    ASSERT_TRUE(waitUntil([&] { return app.terminalText().contains(QLatin1Char('[')); }));
    // The result is ignored: once the wait runs out, the screenshot is taken even with fewer than
    // 65 brackets.
    waitUntil([&] { return app.terminalText().count(QLatin1Char('[')) > 64; });
    app.screenshot(app.window, QStringLiteral("main-window-hex"));
    // The first status panel names the open port.
    EXPECT_EQ(app.panel(0), "COM2");
}

TEST(Desktop, SessionLogAndLivePlotScreenshots) {
    if (!onX()) {
        GTEST_SKIP() << "needs an X server";
    }
    brenvix::SimConfig config;
    config.operateMode = true;
    config.operateIntervalMs = 100;
    AppHarness app(config);
    app.start();
    SessionLogDialog dialog(*app.ui, app.window);
    SessionLogOptions options;
    // The log goes into the test's own home folder.
    options.path = app.home.path(QStringLiteral("readings.log"));
    options.timestamps = true;
    dialog.setOptions(options);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    app.screenshot(&dialog, QStringLiteral("session-log-dialog"));
    dialog.hide();
    // The options are read back from the dialog, so the log starts with what setOptions stored in
    // it.
    ASSERT_TRUE(app.window->startSessionLog(dialog.options()));
    ASSERT_TRUE(waitUntil([&] { return app.terminalText().count(QLatin1Char('\n')) >= 5; }));
    app.screenshot(app.window, QStringLiteral("main-window-logging"));
    // The status panel names only the file, not its folder.
    EXPECT_EQ(app.window->statusPanels()->logNote(), QStringLiteral("Log: readings.log"));

    app.window->showLivePlot();
    LivePlotWindow* plot = app.window->livePlot();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(plot));
    // Allows up to 20 s, longer than the default wait, for the plot's store to hold 40 rows.
    ASSERT_TRUE(waitUntil([&] { return plot->store().rows() >= 40; }, 20s));
    plot->refresh();
    // Two redraw periods after refresh() let the plot paint the new rows before the screenshot is
    // taken.
    QTest::qWait(2 * LivePlotWindow::kRedrawMs);
    app.screenshot(plot, QStringLiteral("live-plot-from-the-terminal"));
}

// Starts the real program with its own settings and runtime folders.
class Instance {
  public:
    // Both Instances made from one TestHome share its settings and runtime folders; the offscreen
    // platform needs no X server, so this test has no skip.
    Instance(const TestHome& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home.configDir());
        env.insert("XDG_RUNTIME_DIR", home.runtimeDir());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
    }
    QProcess process;
};

TEST(Desktop, SecondStartEndsAtOnceAndLeavesTheFirstRunning) {
    TestHome home;
    brenvix::Simulator sim;
    // COM2 is pointed at the simulator's pseudo-terminal, so the first instance opens it.
    home.pointPort("COM2", QString::fromStdString(sim.openPty()));
    sim.start();
    Instance first(home);
    first.process.start(VENTARO_EXECUTABLE, {});
    ASSERT_TRUE(first.process.waitForStarted());
    // The first instance is up once its start-up byte has arrived.
    ASSERT_TRUE(sim.waitForReceived(1, 20s));
    Instance second(home);
    second.process.start(VENTARO_EXECUTABLE, {});
    // Within 10 s the second start must end on its own with exit code 0.
    ASSERT_TRUE(second.process.waitForFinished(10000));
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    // The second start touched no port.
    EXPECT_EQ(sim.receivedBytes().size(), 1u);
    EXPECT_EQ(first.process.state(), QProcess::Running);
    // terminate() asks the first instance to quit, and the wait gives it up to 10 s before the
    // QProcess is destroyed.
    first.process.terminate();
    first.process.waitForFinished(10000);
}

}  // namespace
}  // namespace ventaro::testing

int main(int argc, char** argv) {
    return ventaro::testing::runWindowedTests(argc, argv, true);
}

// The window's session log against the simulator: what the terminal received
// is in the file whatever the terminal did with it, and a full disk stops the
// log alone.
#include "app/session_log_dialog.h"
#include "tests/support/app_harness.h"
#include "tests/support/file_bytes.h"
#include "tests/support/small_disk.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace ventaro::testing {
namespace {

// Starts a new file rather than appending, so each test's log holds only its own traffic.
SessionLogOptions logTo(const QString& path, bool timestamps, bool logSent) {
    SessionLogOptions options;
    options.path = path;
    options.append = false;
    options.timestamps = timestamps;
    options.logSent = logSent;
    return options;
}

class SessionLogWindow : public ::testing::Test {
  protected:
    // Waits until the simulator has received a first byte, so the link is running before any test
    // body starts.
    void SetUp() override {
        app_ = std::make_unique<AppHarness>();
        app_->start();
        ASSERT_TRUE(app_->sim.waitForReceived(1, 5s));
    }
    MainWindow& window() { return *app_->window; }
    // Sends the text and waits until the terminal has shown its last byte.
    void send(std::string_view text, const QString& shownTail) {
        // A failed ASSERT here only returns from send. The test goes on unless it checks for the
        // failure.
        app_->sim.send(bytes(text));
        ASSERT_TRUE(waitUntil([&] { return app_->terminalText().endsWith(shownTail); }, 10s))
            << shownTail.toStdString();
    }
    std::unique_ptr<AppHarness> app_;
};

// Lines that arrive after a clear, in hex view, and after the terminal has trimmed older lines
// must all reach the log once, in order and stamped. Typed keys must not appear, because logSent
// is off.
TEST_F(SessionLogWindow, HoldsEveryLineAcrossClearHexViewAndTheTrim) {
    const QString path = app_->home.path(QStringLiteral("session.log"));
    ASSERT_TRUE(window().startSessionLog(logTo(path, true, false)));
    EXPECT_TRUE(window().logSessionAction()->isChecked());
    EXPECT_EQ(window().statusPanels()->logNote(), QStringLiteral("Log: session.log"));

    std::string sent;
    // Every line handed to the simulator is also appended to sent. sent is then the exact text the
    // unstamped log must equal.
    auto line = [&](int i) {
        const std::string text = "DATA " + std::to_string(i) + " +22.82 004.6\r\n";
        sent += text;
        return text;
    };
    for (int i = 0; i < 100; ++i) {
        // Waits for each line before sending the next. The terminal shows CR LF as one break, so
        // the tail to wait for ends in "\n".
        send(line(i), QStringLiteral("004.6\n"));
    }
    window().clearTerminal();
    window().hexViewAction()->trigger();
    send(line(100), QStringLiteral("[0D][0A]\n"));
    window().normalViewAction()->trigger();
    std::string many;
    // 899 more lines in one send are far more than the terminal keeps. The check after stopping
    // confirms the trim really happened.
    for (int i = 101; i < 1000; ++i) {
        many += line(i);
    }
    send(many, QStringLiteral("DATA 999 +22.82 004.6\n"));
    QTest::keyClick(window().terminal(), Qt::Key_A);  // typed, and not asked to be logged
    // Two received bytes means the first byte plus the typed A. The key reached the instrument
    // even though it must not be in the log.
    ASSERT_TRUE(app_->sim.waitForReceived(2, 5s));

    window().logSessionAction()->trigger();  // stops the log
    EXPECT_FALSE(window().logSessionAction()->isChecked());
    EXPECT_TRUE(window().statusPanels()->logNote().isEmpty());
    EXPECT_FALSE(app_->terminalText().contains(QStringLiteral("DATA 101 "))) << "never trimmed";

    std::string unstamped;
    QByteArray previous;
    // Each log line is a 29-character stamp, one separator, then the text. Splitting on LF leaves
    // the CR in place, so appending '\n' rebuilds CR LF. Stamps are compared as bytes, so they
    // must never decrease.
    for (const QByteArray& logged : readAll(path).split('\n')) {
        if (logged.isEmpty()) {
            continue;
        }
        // More than 30 bytes guarantees a full stamp, the separator and at least one character of
        // text.
        ASSERT_GT(logged.size(), 30);
        EXPECT_GE(logged.left(29), previous) << "stamps go back";
        previous = logged.left(29);
        unstamped += logged.mid(30).toStdString() + '\n';
    }
    EXPECT_EQ(unstamped, sent);
    EXPECT_TRUE(app_->ui->errors.isEmpty()) << app_->ui->errors.join(' ').toStdString();
}

TEST_F(SessionLogWindow, TypedKeysAndCommandsAreMarkedWhenAskedFor) {
    const QString path = app_->home.path(QStringLiteral("typed.log"));
    ASSERT_TRUE(window().startSessionLog(logTo(path, false, true)));
    QTest::keyClicks(window().terminal(), QStringLiteral("hi"));
    QTest::keyClick(window().terminal(), Qt::Key_Return);
    ASSERT_TRUE(app_->sim.waitForReceived(4, 5s));
    window().getFirmwareVersion();
    ASSERT_TRUE(waitUntil([&] { return app_->terminalText().contains("FIRMWARE"); }, 5s));
    window().stopSessionLog();
    const QByteArray log = readAll(path);
    // With logSent on, typed text is marked with ">> " and control bytes are written as <0x..>.
    // Return goes out as 0x0D, and the firmware command as its own line.
    EXPECT_TRUE(log.startsWith(">> hi<0x0D>\r\n>> <0x16>\r\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("FIRMWARE")) << log.toStdString();
}

TEST_F(SessionLogWindow, ATransferIsNotedButItsBytesAreNotTerminalText) {
    const QString path = app_->home.path(QStringLiteral("transfer.log"));
    ASSERT_TRUE(window().startSessionLog(logTo(path, false, false)));
    send("before\r\n", QStringLiteral("before\n"));
    // The queued path answers the records transfer's save dialog.
    app_->ui->files.push_back(app_->home.path(QStringLiteral("records.txt")));
    window().getRecords();
    ASSERT_TRUE(app_->waitForTransferEnd());
    // More than 1000 bytes in the records file shows the transfer really wrote the blocks the log
    // must leave out.
    ASSERT_GT(readAll(app_->home.path(QStringLiteral("records.txt"))).size(), 1000);
    window().stopSessionLog();
    // The instrument's words before the blocks are terminal text; the blocks are not.
    EXPECT_EQ(readAll(path).toStdString(),
              "before\r\n-- Get Records: started\r\nSENDING RECORDS NOW...\r\n"
              "-- Get Records: ended, done\r\n");
}

// The disk holds 8 KiB, while 200 blocks of 62 bytes come to 12400 bytes. The loop therefore ends
// once the log closes on its own.
TEST_F(SessionLogWindow, AFullDiskStopsTheLogWithAMessageAndTheTerminalGoesOn) {
    SmallDisk disk;
    if (!disk.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    ASSERT_TRUE(window().startSessionLog(logTo(disk.path(QStringLiteral("s.log")), false, false)));
    const std::string block = std::string(60, 'x') + "\r\n";
    for (int i = 0; i < 200 && window().sessionLog().isOpen(); ++i) {
        send(block, QStringLiteral("x\n"));
    }
    ASSERT_TRUE(waitUntil([&] { return !app_->ui->errors.isEmpty(); }, 5s));
    EXPECT_TRUE(app_->ui->errors.front().startsWith(
        QStringLiteral("The session log stopped: could not write to\r\n")))
        << app_->ui->errors.front().toStdString();
    EXPECT_TRUE(app_->ui->errors.front().endsWith(QStringLiteral(": No space left on device")));
    EXPECT_FALSE(window().logSessionAction()->isChecked());
    EXPECT_TRUE(window().statusPanels()->logNote().isEmpty());
    // After the log stopped, the terminal still shows text, and no second error is reported.
    send("AFTER\r\n", QStringLiteral("AFTER\n"));
    EXPECT_EQ(app_->ui->errors.size(), 1);
}

TEST_F(SessionLogWindow, LivePlotGetsTheLinesTheTerminalGets) {
    // Sent before the plot opens, so this line is not among the plot's rows.
    send("DATA 00012 +22.82 004.6 00:00:00\r\n", QStringLiteral("00:00:00\n"));  // before it opens
    window().showLivePlot();
    LivePlotWindow* plot = window().livePlot();
    ASSERT_NE(plot, nullptr);
    EXPECT_TRUE(plot->isVisible());
    send("DATA 00013 +22.79 004.7 00:00:02\r\nDATA 00014 +22.75 004.5 00:00:04\r\n",
         QStringLiteral("00:00:04\n"));
    send("no numbers here\r\n", QStringLiteral("here\n"));
    plot->refresh();
    // Only the two numeric lines sent after opening count. The line without numbers adds no row.
    EXPECT_EQ(plot->store().rows(), 2u);
    EXPECT_EQ(plot->store().columns(), 3);
    window().showLivePlot();  // a second time: the same window
    EXPECT_EQ(window().livePlot(), plot);
}

// browse() takes the queued file, and the options follow the widgets as set. Starting a log stores
// its path and append choice in the window's settings.
TEST_F(SessionLogWindow, DialogGivesItsChoicesAndTheWindowKeepsThem) {
    SessionLogDialog dialog(*app_->ui, &window());
    app_->ui->files.push_back(app_->home.path(QStringLiteral("chosen.log")));
    dialog.browse();
    dialog.newFileButton()->setChecked(true);
    dialog.timestampsBox()->setChecked(true);
    const SessionLogOptions options = dialog.options();
    EXPECT_EQ(options.path, app_->home.path(QStringLiteral("chosen.log")));
    EXPECT_FALSE(options.append);
    EXPECT_TRUE(options.timestamps);
    EXPECT_FALSE(options.logSent);

    ASSERT_TRUE(window().startSessionLog(options));
    window().stopSessionLog();
    EXPECT_EQ(window().settings().sessionLog.path, options.path);
    EXPECT_FALSE(window().settings().sessionLog.append);
}

}  // namespace
}  // namespace ventaro::testing

// The windowed program against the simulator: start-up, the terminal's
// display, typed keys, the close paths and a vanishing device.
#include "app/caret_blink.h"
#include "app/steady_scroll_bar.h"
#include "app/terminal_edit.h"
#include "platform/serial_port.h"
#include "serial/link.h"
#include "sim/texts.h"
#include "tests/support/app_harness.h"
#include "tests/support/file_bytes.h"
#include "tests/terminal/resting_threads.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleHints>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <thread>

namespace ventaro::testing {
namespace {

speed_t deviceSpeed(const QString& device) {
    termios tio{};
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ::tcgetattr(fd, &tio);
    ::close(fd);
    return ::cfgetospeed(&tio);
}

void setDeviceSpeed(const QString& device, speed_t speed) {
    termios tio{};
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ::tcgetattr(fd, &tio);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &tio), 0);
    ::close(fd);
}

class Terminal : public ::testing::Test {
  protected:
    void startApp(brenvix::SimConfig config = {}) {
        app_ = std::make_unique<AppHarness>(std::move(config));
        app_->start();
        ASSERT_TRUE(app_->sim.waitForReceived(1, 5s));
    }
    void startThroughOwnLink() {
        app_ = std::make_unique<AppHarness>();
        ASSERT_TRUE(app_->startThroughOwnLink());
        ASSERT_TRUE(app_->sim.waitForReceived(1, 5s));
    }
    // The real time in which a window without its device looks for it a few times (once a
    // second on its clock).
    std::chrono::milliseconds aFewLooksForTheDevice() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(app_->clock->toReal(3s));
    }
    // Waits for the terminal to end with the given text.
    bool terminalEndsWith(const QString& tail) {
        return waitUntil([&] { return app_->terminalText().endsWith(tail); }, 5s);
    }
    std::unique_ptr<AppHarness> app_;
};

TEST_F(Terminal, StartUpOpensCom2AndSendsTheBreakIn) {
    startApp();
    EXPECT_EQ(app_->sim.receivedBytes(), std::vector<uint8_t>{0x03});
    EXPECT_EQ(app_->panel(0), "COM2");
    EXPECT_EQ(app_->panel(1), "9600,N,8,1");
    EXPECT_TRUE(app_->ui->messages.empty());
    EXPECT_EQ(app_->window->windowTitle(), "Ventaro - COM2");
    EXPECT_FALSE(app_->window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
}

struct ShowCase {
    const char* name;
    std::string sent;
    bool hex;
    QString shown;
};

// Names the case when it fails, instead of dumping its bytes.
void PrintTo(const ShowCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class TerminalShows : public Terminal, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(TerminalShows, WhatTheInstrumentSends) {
    startApp();
    if (GetParam().hex) {
        app_->window->hexViewAction()->trigger();
    }
    app_->sim.send(bytes(GetParam().sent + "#"));
    const QString end = GetParam().hex ? QStringLiteral("[23]") : QStringLiteral("#");
    ASSERT_TRUE(terminalEndsWith(end)) << app_->terminalText().toStdString();
    QString text = app_->terminalText();
    text.chop(end.size());
    EXPECT_EQ(text, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, TerminalShows,
    ::testing::Values(
        ShowCase{"CrLfIsOneBreak", "A\r\nB", false, "A\nB"},
        ShowCase{"LoneLfVanishes", "A\nB", false, "AB"},
        ShowCase{"LoneCrBreaks", "A\rB", false, "A\nB"},
        ShowCase{"DegreeSignShown", "20\xDF", false, QString::fromUtf8("20\xC3\x9F")},
        ShowCase{"Windows1252", "\x80\x81", false, QString::fromUtf8("\xE2\x82\xAC\xC2\x81")},
        ShowCase{"HexLine", "0123456789ABCD", true,
                 "[30][31][32][33][34][35][36][37][38][39][41][42][43][44]"},
        ShowCase{"HexBreaksAfterSixteen", "0123456789ABCDEF", true,
                 "[30][31][32][33][34][35][36][37][38][39][41][42][43][44][45][46]\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Terminal, HexColumnIsKeptAcrossAViewChange) {
    startApp();
    app_->window->hexViewAction()->trigger();
    app_->sim.send(bytes("12345678"));
    ASSERT_TRUE(terminalEndsWith("[38]"));
    app_->window->normalViewAction()->trigger();
    app_->sim.send(bytes("x"));
    ASSERT_TRUE(terminalEndsWith("x"));
    app_->window->hexViewAction()->trigger();
    app_->sim.send(bytes("ABCDEFGH"));
    ASSERT_TRUE(terminalEndsWith("[41][42][43][44][45][46][47][48]\n"));
    // Normal and Hex click while already checked change nothing.
    app_->window->showHexView();
    EXPECT_TRUE(app_->window->hexViewAction()->isChecked());
    EXPECT_FALSE(app_->window->normalViewAction()->isChecked());
    EXPECT_TRUE(app_->window->link().hexView());
}

TEST_F(Terminal, KeepsToAboutTwoHundredFiftyLines) {
    startApp();
    app_->window->toggleWordWrap();  // lines are paragraphs without wrap
    std::string lines;
    for (int i = 0; i < 400; ++i) {
        lines += "line " + std::to_string(i) + "\r\n";
    }
    for (size_t at = 0; at < lines.size(); at += 500) {
        app_->sim.send(bytes(std::string_view(lines).substr(at, 500)));
        ASSERT_TRUE(app_->sim.waitFor([&] { return app_->sim.bytesSent() >= at; }, 5s));
        QCoreApplication::processEvents();
    }
    app_->sim.send(bytes("end"));
    ASSERT_TRUE(terminalEndsWith("line 399\nend"));
    // Each displayed block trims at most once, so one block's lines may stand above 250.
    EXPECT_LE(app_->window->terminal()->lineCount(), 250 + 60);
    EXPECT_GE(app_->window->terminal()->lineCount(), 200);
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
  public:
    int paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return QObject::eventFilter(watched, event);
    }
};

// Notes where a scroll bar stood at each of its paints.
class BarPaints : public QObject {
  public:
    explicit BarPaints(QScrollBar& bar) : bar_(bar) { bar.installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            last_ = {bar_.value(), bar_.maximum()};
            ++paints_;
        }
        return QObject::eventFilter(watched, event);
    }
    int paints() const { return paints_; }
    bool lastShowsTop() const { return paints_ > 0 && last_.value == 0; }
    // The last paint drew the bar as it stands now.
    bool showsNow() const {
        return paints_ > 0 && last_.value == bar_.value() && last_.maximum == bar_.maximum();
    }

  private:
    struct Place {
        int value = -1;
        int maximum = -1;
    };
    QScrollBar& bar_;
    Place last_;
    int paints_ = 0;
};

// A streaming terminal moves its scroll bar's range and value with every piece; the bar shows
// them later, gathered, but always shows the last; text shown block by block, and a change made
// outside a stream, show at once. Each round starts from the bar scrolled to the top, so the text
// that follows certainly moves the handle, whatever the font and the handle's least length.
// (How often a stream repaints the bar is a figure of bench_terminal.)
TEST_F(Terminal, StreamingTextRepaintsTheScrollBarLaterButAlwaysShowsTheLastChange) {
    startApp();
    MainWindow& window = *app_->window;
    window.resize(500, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QScrollBar& bar = *window.terminal()->verticalScrollBar();
    BarPaints painted(bar);
    std::string piece;
    for (int i = 0; i < 12; ++i) {
        piece += "DATA " + std::to_string(i) + " +22.82 004.6\r\n";
    }
    const std::array<size_t, 2> twoBlocks{piece.size(), piece.size()};
    const std::string take = piece + piece;
    TerminalEdit* terminal = window.terminal();
    auto toTop = [&] {
        bar.setValue(0);
        QCoreApplication::processEvents();
        EXPECT_TRUE(painted.lastShowsTop()) << "a change outside a stream shows at once";
    };
    for (int i = 0; i < 10; ++i) {  // more lines than the view holds
        window.showReceivedText(take);
    }
    for (int i = 0; i < 30; ++i) {
        toTop();
        window.showReceivedText(piece);
        window.showReceivedText(piece);
        QCoreApplication::processEvents();
        ASSERT_GT(bar.value(), 0) << "the view did not follow the text";
        EXPECT_TRUE(painted.showsNow()) << "block by block, each shows at once";
    }
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer sinceTop;
        sinceTop.start();
        toTop();
        for (int i = 0; i < 10; ++i) {
            window.showReceivedBlocks(take, twoBlocks);
            QCoreApplication::processEvents();
            EXPECT_TRUE(terminal->viewport()->rect().contains(terminal->cursorRect()))
                << "the newest text is below the view";
            // Only what the machine's speed allows is asserted: the interval may have passed.
            if (i == 0 && sinceTop.elapsed() < SteadyScrollBar::kStreamingRepaintMs) {
                EXPECT_TRUE(painted.lastShowsTop()) << "a streamed change shows at once";
            }
        }
        EXPECT_TRUE(waitUntil([&] { return painted.showsNow(); }, 10s))
            << "the last change is not shown";
    }
}

TEST(CaretBlinkPause, TheCaretStopsBlinkingWhenNobodyTypesAndBlinksAgainOnAKey) {
    const int before = QGuiApplication::styleHints()->cursorFlashTime();
    const int flashTime = 500;  // other tests stop the blink
    QGuiApplication::styleHints()->setCursorFlashTime(flashTime);
    QPlainTextEdit editor;
    editor.show();
    editor.activateWindow();
    editor.setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    PaintCounter counter;
    editor.viewport()->installEventFilter(&counter);
    auto paintsOver = [&](int ms) {
        counter.paints = 0;
        QTest::qWait(ms);
        return counter.paints;
    };
    {
        CaretBlinkPause pause(std::chrono::milliseconds(300));
        EXPECT_GT(paintsOver(2 * flashTime), 0);  // still blinking
        ASSERT_TRUE(waitUntil([&] { return pause.paused(); }, 5s));
        // The stop's own paint (the caret left shown) is done here, not counted below.
        editor.viewport()->repaint();
        QCoreApplication::processEvents();
        EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 0);
        EXPECT_EQ(paintsOver(2 * flashTime), 0);
        QTest::keyClick(&editor, Qt::Key_A);
        EXPECT_FALSE(pause.paused());
        EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), flashTime);
        EXPECT_GT(paintsOver(2 * flashTime), 0);
        ASSERT_TRUE(waitUntil([&] { return pause.paused(); }, 5s));
    }
    // Gone, it leaves the application's flash time as it found it.
    EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), flashTime);
    QGuiApplication::styleHints()->setCursorFlashTime(before);
}

TEST_F(Terminal, LongStreamWithoutBreaksStaysBoundedAndAppendsAtTheEnd) {
    startApp();
    std::string chunk(1500, 'x');
    for (int i = 0; i < 30; ++i) {
        chunk.back() = char('A' + i % 26);
        app_->sim.send(bytes(chunk));
        ASSERT_TRUE(terminalEndsWith(QString(QChar('A' + i % 26))));
    }
    EXPECT_LE(app_->terminalText().size(), 30000);
    // Whatever the user did with the caret, new text lands at the end.
    QTextCursor cursor = app_->window->terminal()->textCursor();
    cursor.setPosition(10);
    app_->window->terminal()->setTextCursor(cursor);
    app_->sim.send(bytes("TAIL"));
    EXPECT_TRUE(terminalEndsWith("TAIL"));
}

// A flood outruns the window: the I/O thread must neither drop text nor wait on each
// paint, and a transfer job must show what came before it ahead of what it shows itself.
TEST_F(Terminal, AFloodReachesTheTapWholeAndInOrderAcrossTransfers) {
    startApp();
    Link& link = app_->window->link();
    std::vector<uint8_t> tapped;
    link.setReceivedTap(
        [&](std::span<const uint8_t> got) { tapped.insert(tapped.end(), got.begin(), got.end()); });
    const std::vector<uint8_t> sent = brenvix::streamText(3'000'000, 7);
    app_->sim.send(sent);
    for (int transfer = 0; transfer < 5; ++transfer) {
        ASSERT_TRUE(waitUntil([&] { return tapped.size() > (transfer + 1) * 200'000u; }, 20s));
        size_t atJob = 0;
        size_t atEnd = 0;
        QString shown;
        link.startTransfer([&] {
            // Nothing is read while a job runs: whatever the window gets meanwhile came before.
            link.shown().post([&] {
                atJob = tapped.size();
                shown = app_->terminalText();
            });
            link.sleep(50);
            link.shown().post([&] { atEnd = tapped.size(); });
        });
        ASSERT_TRUE(app_->waitForTransferEnd());
        EXPECT_EQ(atEnd, atJob) << "text came in during a transfer";
        // The terminal ends with the last line the tap got.
        ASSERT_GE(atJob, 12u);
        const std::string before(tapped.begin() + long(atJob) - 12, tapped.begin() + long(atJob));
        EXPECT_TRUE(shown.endsWith(QString::fromLatin1(before).replace("\r\n", "\n"))) << before;
    }
    ASSERT_TRUE(waitUntil([&] { return tapped.size() >= sent.size(); }, 60s));
    EXPECT_TRUE(tapped == sent) << "the tap's bytes differ from what was sent";
    EXPECT_LE(app_->terminalText().size(), 32000);
}

TEST_F(Terminal, TypedKeysGoToTheInstrument) {
    startApp();
    TerminalEdit* terminal = app_->window->terminal();
    terminal->setFocus();
    QTest::keyClicks(terminal, "ab");
    QTest::keyClick(terminal, Qt::Key_Return);
    QTest::keyClick(terminal, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(app_->sim.waitForReceived(5, 5s));
    EXPECT_EQ(app_->sim.receivedBytes(), (std::vector<uint8_t>{0x03, 'a', 'b', 0x0D, 0x03}));
    EXPECT_TRUE(terminal->text().startsWith("ab"));
}

TEST_F(Terminal, QuestionMarkAndCtrlBBeepAndSendNothing) {
    startApp();
    TerminalEdit* terminal = app_->window->terminal();
    QTest::keyClick(terminal, Qt::Key_Question, Qt::ShiftModifier);
    QTest::keyClick(terminal, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClick(terminal, Qt::Key_Z);
    ASSERT_TRUE(app_->sim.waitForReceived(2, 5s));
    EXPECT_EQ(app_->sim.receivedBytes(), (std::vector<uint8_t>{0x03, 'z'}));
    EXPECT_EQ(app_->ui->beeps, 2);
    EXPECT_EQ(terminal->text(), "z");
}

TEST_F(Terminal, MenuShortcutsWinOverTheEditor) {
    startApp();
    TerminalEdit* terminal = app_->window->terminal();
    QApplication::clipboard()->setText("pasted");
    terminal->setFocus();
    app_->window->activateWindow();
    QTest::keyClick(terminal, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(terminal, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(terminal, Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(app_->sim.waitForReceived(4, 5s));
    auto received = app_->sim.receivedBytes();
    EXPECT_EQ(std::vector<uint8_t>(received.begin(), received.begin() + 4),
              (std::vector<uint8_t>{0x03, 0x16, 0x18, 0x0F}));
    EXPECT_FALSE(terminal->text().contains("pasted"));
}

TEST_F(Terminal, CopyFollowsTheSelectionAndClearDisablesIt) {
    startApp();
    app_->sim.send(bytes("hello"));
    ASSERT_TRUE(terminalEndsWith("hello"));
    TerminalEdit* terminal = app_->window->terminal();
    terminal->selectAll();
    app_->window->updateCopyActions();
    EXPECT_TRUE(app_->window->copyAction()->isEnabled());
    EXPECT_TRUE(app_->window->popupCopyAction()->isEnabled());
    app_->window->copySelection();
    EXPECT_EQ(QApplication::clipboard()->text(), "hello");
    app_->window->clearTerminal();
    EXPECT_TRUE(terminal->text().isEmpty());
    EXPECT_FALSE(app_->window->copyAction()->isEnabled());
    EXPECT_FALSE(app_->window->popupCopyAction()->isEnabled());
}

TEST_F(Terminal, WordWrapTogglesWrapAndScrollBars) {
    startApp();
    TerminalEdit* terminal = app_->window->terminal();
    EXPECT_TRUE(app_->window->wordWrapAction()->isChecked());
    app_->window->wordWrapAction()->trigger();
    EXPECT_FALSE(app_->window->wordWrapAction()->isChecked());
    EXPECT_EQ(terminal->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(terminal->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    app_->window->wordWrapAction()->trigger();
    EXPECT_TRUE(app_->window->wordWrapAction()->isChecked());
    EXPECT_EQ(terminal->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(terminal->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(Terminal, FontDialogSizeIsKeptWithinFiveToEighteen) {
    startApp();
    QFont big(QStringLiteral("DejaVu Sans Mono"), 40);
    app_->ui->font = big;
    app_->window->chooseFont();
    EXPECT_EQ(app_->window->terminal()->font().pointSize(), 18);
    app_->ui->font.reset();
    app_->window->chooseFont();  // cancelled: nothing changes
    EXPECT_EQ(app_->window->terminal()->font().pointSize(), 18);
}

TEST_F(Terminal, PortThatCannotBeOpenedIsReported) {
    app_ = std::make_unique<AppHarness>();
    app_->pointCom2(app_->home.path("no-such-device"));
    app_->start();
    ASSERT_EQ(app_->ui->messages.size(), 1u);
    EXPECT_EQ(app_->ui->messages[0].text,
              "Unable to open COM port.\r\nThe port may be in use or does not exist on your "
              "machine.\r\nCOM2 (" +
                  app_->home.path("no-such-device") + "): No such file or directory");
    EXPECT_FALSE(app_->ui->messages[0].yesNo);
    EXPECT_EQ(app_->panel(0), " ");
    EXPECT_FALSE(app_->window->link().port().isOpen());
    EXPECT_TRUE(app_->window->isVisible());
    // A one-key command with no port sends nothing and shows nothing.
    app_->window->getFirmwareVersion();
    EXPECT_EQ(app_->sim.receivedBytes().size(), 0u);
}

// What the device keeps between opens is its line settings: the window
// leaves them as it found them.
TEST_F(Terminal, ClosingGivesTheDeviceItsLineSettingsBack) {
    app_ = std::make_unique<AppHarness>();
    setDeviceSpeed(app_->device, B2400);
    app_->start();
    ASSERT_TRUE(app_->sim.waitForReceived(1, 5s));
    Link& link = app_->window->link();
    std::optional<plat::LineSettings> settings;
    std::chrono::milliseconds timeout{};
    ASSERT_TRUE(link.runOnThread([&] {  // the port's owner
        settings = link.port().lineSettings();
        timeout = link.port().readTimeout();
    }));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->baud, 9600);
    EXPECT_EQ(timeout, 50ms);
    app_->window->close();
    EXPECT_FALSE(app_->window->isVisible());
    EXPECT_FALSE(app_->window->link().receiving());
    EXPECT_FALSE(app_->window->link().port().isOpen());
    EXPECT_EQ(deviceSpeed(app_->device), speed_t(B2400));
    // The port is free again.
    plat::SerialPort port;
    EXPECT_TRUE(port.open(app_->device.toStdString()));
}

// Hands a capture to the I/O thread as the capture command does.
void startCapture(Link& link, const QString& path, CaptureKind kind) {
    auto out = std::make_unique<plat::OutputFile>();
    ASSERT_TRUE(out->open(path.toStdString()));
    link.capture().output = std::move(out);
    link.capture().buffer.clear();
    link.resetBytesReceived();
    link.setCaptureKind(kind);
}

TEST_F(Terminal, VanishedDeviceLeavesTheWindowUsableWithoutSpinning) {
    ASSERT_NO_FATAL_FAILURE(startThroughOwnLink());
    app_->sim.hangup();
    EXPECT_TRUE(everyThreadRests(aFewLooksForTheDevice()))
        << "a thread spins while the device is away";
    app_->window->getFirmwareVersion();
    app_->window->clearTerminal();
    QTest::keyClicks(app_->window->terminal(), "q");
    app_->window->close();
    EXPECT_FALSE(app_->window->link().receiving());
}

#ifndef NDEBUG
// Once the window runs, its port belongs to the I/O thread: the window's
// own thread touching it stops a debug build, so a suite that passes shows
// that no other test's path does.
TEST_F(Terminal, TheWindowsThreadTouchingThePortAbortsADebugBuild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            startApp();  // the break-in has gone out, so the thread has the port
            app_->window->link().port().discardInput();
        },
        "off the thread that owns it");
}
#endif

TEST_F(Terminal, ExitLeavesWithoutTheClosePathButStopsTheThread) {
    startApp();
    app_->window->exitWithoutSaving();
    app_->close();  // what the process entry does once the loop has returned
    EXPECT_FALSE(app_->window->link().receiving());
    // The port was not closed: the close path did not run.
    EXPECT_TRUE(app_->window->link().port().isOpen());
    EXPECT_EQ(app_->window->link().port().readTimeout(), 50ms);
}

TEST_F(Terminal, CaptureOnTheThreadSideWritesTheFileWhenTheLineFallsSilent) {
    startApp();
    const QString path = app_->home.path("capture.pgm");
    Link& link = app_->window->link();
    startCapture(link, path, CaptureKind::ProgramCapture);
    app_->window->terminal()->setEnabled(false);
    app_->sim.send(bytes("10 PRINT\n\r20 END\r\n"));
    ASSERT_TRUE(waitUntil([&] { return !link.capturing(); }, 5s));
    ASSERT_TRUE(waitUntil([&] { return app_->window->terminal()->isEnabled(); }, 5s));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("10 PRINT\r\n20 END\r\n\0", 19));
    EXPECT_EQ(app_->panel(2), " ");
    EXPECT_TRUE(app_->terminalText().endsWith("10 PRINT\n20 END\n"));
    EXPECT_TRUE(waitUntil([&] { return app_->ui->beeps == 1; }, 5s));
}

TEST_F(Terminal, ClosingDuringACaptureKeepsWhatWasReceived) {
    startApp();
    const QString path = app_->home.path("partial.pgm");
    Link& link = app_->window->link();
    startCapture(link, path, CaptureKind::AsciiCapture);  // waits long for silence
    app_->sim.send(bytes("PART\r"));
    ASSERT_TRUE(waitUntil([&] { return link.bytesReceived() >= 5; }, 5s));
    app_->ui->answers.push_back(plat::Answer::Yes);  // stop the capture and quit
    app_->window->close();
    QFile file(path + ".partial");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("PART\r\n\0", 7));
}

// An adapter pulled and put back: said once, no spinning while it is away,
// and the terminal live again on its own once it is back under a new name.
TEST_F(Terminal, UnpluggedDeviceIsReopenedWhenItComesBack) {
    ASSERT_NO_FATAL_FAILURE(startThroughOwnLink());
    app_->sim.send(bytes("before\r"));
    ASSERT_TRUE(terminalEndsWith("before\n"));

    app_->sim.hangup();
    ASSERT_TRUE(waitUntil([&] { return app_->panel(0) == "COM2 (lost)"; }, 5s));
    EXPECT_TRUE(
        terminalEndsWith("COM2: the device went away. Ventaro reopens it when it is back.\n"));
    // The caret's blink wakes the window with or without a device: stopped, so what is left
    // is the link's.
    QApplication::setCursorFlashTime(0);
    EXPECT_TRUE(everyThreadRests(aFewLooksForTheDevice())) << "a loop spinning while it waits";
    EXPECT_EQ(app_->ui->messages.size(), 0u);

    ASSERT_FALSE(app_->sim.replug().empty());
    ASSERT_TRUE(waitUntil([&] { return app_->panel(0) == "COM2"; }, 3s));
    EXPECT_TRUE(app_->terminalText().endsWith("COM2: the device is back.\n"));
    app_->sim.send(bytes("after\r"));
    EXPECT_TRUE(terminalEndsWith("after\n"));
    EXPECT_EQ(app_->ui->messages.size(), 0u);
}

}  // namespace
}  // namespace ventaro::testing

int main(int argc, char** argv) {
    return ventaro::testing::runWindowedTests(argc, argv, false);
}

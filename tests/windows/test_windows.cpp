// Several main windows in one process, each on its own simulator on its own pseudo-terminal:
// every window shows its own instrument's lines as they come and sends its keys to that instrument
// alone, whatever the other one does; a further window's settings live apart from the first's.
#include "app/main_window.h"
#include "app/window_set.h"
#include "tests/support/app_harness.h"
#include "tests/support/expected_records.h"
#include "tests/support/file_bytes.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace ventaro::testing {
namespace {

// How long a line may take to show before the test gives up on it: generous, for a slow and
// busy machine. A window that shows a line only once more text comes never shows it.
constexpr auto kLineShowLimit = 20s;

// A simulator on its own pseudo-terminal, reached through a port name.
struct Instrument {
    Instrument(TestHome& home, const QString& port, brenvix::SimConfig config = {})
        : sim(std::move(config)) {
        device = QString::fromStdString(sim.openPty());
        home.pointPort(port, device);
        sim.start();
    }
    brenvix::Simulator sim;
    QString device;
};

// Puts numbered lines ("A0001\r\n") on an instrument's line from a thread of its own, each once
// the window has shown the one before, as an instrument's own lines come: one at a time, each
// with nothing behind it to push it out.
class LineFeeder {
  public:
    LineFeeder(brenvix::Simulator& sim, char tag) : thread_([this, &sim, tag] { run(sim, tag); }) {}
    ~LineFeeder() { stop(); }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // The window's thread: line n is shown.
    void shown(int n) {
        {
            std::lock_guard lock(mutex_);
            shown_ = std::max(shown_, n);
        }
        wake_.notify_all();
    }
    int sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // The line that did not show while it was the last one sent; 0 if every one did.
    int stuck() const {
        std::lock_guard lock(mutex_);
        return stuck_;
    }

  private:
    void run(brenvix::Simulator& sim, char tag) {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            char line[16];
            std::snprintf(line, sizeof line, "%c%04d\r\n", tag, ++sent_);
            sim.send(bytes(line));
            if (!wake_.wait_for(lock, kLineShowLimit,
                                [this] { return stopping_ || shown_ >= sent_; })) {
                stuck_ = sent_;
                return;
            }
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    int sent_ = 0;
    int shown_ = 0;
    int stuck_ = 0;
    std::thread thread_;
};

// Notes each numbered line as it first shows whole in a window's terminal, tells the feeder, and
// counts those that showed while `during` held.
class LineWatch {
  public:
    LineWatch(
        MainWindow& window, char tag, LineFeeder& feeder,
        std::function<bool()> during = [] { return false; })
        : terminal_(window.terminal()),
          pattern_(QStringLiteral("%1(\\d{4})\\n").arg(QLatin1Char(tag))),
          feeder_(feeder),
          during_(std::move(during)) {
        QObject::connect(terminal_, &QPlainTextEdit::textChanged, &context_, [this] { scan(); });
    }
    int count() const { return int(shown_.size()); }
    int shownDuring() const { return shownDuring_; }

  private:
    void scan() {
        auto matches = pattern_.globalMatch(terminal_->text());
        const bool during = during_();
        while (matches.hasNext()) {
            const int n = matches.next().captured(1).toInt();
            if (shown_.insert(n).second) {
                shownDuring_ += during ? 1 : 0;
                feeder_.shown(n);
            }
        }
    }

    TerminalEdit* terminal_;
    QRegularExpression pattern_;
    LineFeeder& feeder_;
    std::function<bool()> during_;
    QObject context_;
    std::set<int> shown_;
    int shownDuring_ = 0;
};

// Every line sent showed, each before the next went out.
void expectEveryLineShownAlone(const LineFeeder& feeder, const LineWatch& watch,
                               const char* window) {
    EXPECT_EQ(feeder.stuck(), 0) << window << ": line " << feeder.stuck()
                                 << " did not show until more came";
    EXPECT_EQ(watch.count(), feeder.sent()) << window;
}

std::vector<uint8_t> startByteAnd(std::string_view typed) {
    std::vector<uint8_t> all{0x03};
    all.insert(all.end(), typed.begin(), typed.end());
    return all;
}

class Windows : public ::testing::Test {
  protected:
    // COM2 and COM3 each lead to a simulator of their own.
    void addInstruments(brenvix::SimConfig first = {}, brenvix::SimConfig second = {}) {
        com2_ = std::make_unique<Instrument>(home_, QStringLiteral("COM2"), std::move(first));
        com3_ = std::make_unique<Instrument>(home_, QStringLiteral("COM3"), std::move(second));
    }
    // The first window, and a second one opened from it with File > New Window.
    void openTwo() {
        set_ = std::make_unique<WindowSet>(ui_, clock_);
        first_ = &set_->openFirst();
        first_->newWindowAction()->trigger();
        ASSERT_EQ(set_->windows().size(), 2u);
        second_ = set_->windows().back();
        ASSERT_TRUE(first_->link().port().isOpen());
        ASSERT_TRUE(second_->link().port().isOpen());
        ASSERT_TRUE(com2_->sim.waitForReceived(1, 5s));
        ASSERT_TRUE(com3_->sim.waitForReceived(1, 5s));
    }
    // The section's values as the file holds them.
    QMap<QString, QVariant> storedSection(const QString& section) {
        QSettings file(home_.configDir() + QStringLiteral("/Ventaro/Ventaro.conf"),
                       QSettings::IniFormat);
        file.beginGroup(section);
        QMap<QString, QVariant> values;
        for (const QString& key : file.allKeys()) {
            values.insert(key, file.value(key));
        }
        return values;
    }
    void TearDown() override {
        set_.reset();
        com2_.reset();
        com3_.reset();
    }

    TestHome home_;
    ScriptedUi ui_;
    // Latency is what these tests are about: the windows run in real time.
    plat::SystemClock clock_;
    std::unique_ptr<Instrument> com2_;
    std::unique_ptr<Instrument> com3_;
    std::unique_ptr<WindowSet> set_;
    MainWindow* first_ = nullptr;
    MainWindow* second_ = nullptr;
};

TEST_F(Windows, EachShowsItsOwnLinesPromptlyAndSendsKeysToItsOwnInstrument) {
    addInstruments();
    openTwo();
    EXPECT_EQ(first_->statusPanels()->panelText(0), "COM2");
    EXPECT_EQ(second_->statusPanels()->panelText(0), "COM3");
    LineFeeder toFirst(com2_->sim, 'A');
    LineFeeder toSecond(com3_->sim, 'B');
    LineWatch firstLines(*first_, 'A', toFirst);
    LineWatch secondLines(*second_, 'B', toSecond);
    QTest::keyClicks(first_->terminal(), QStringLiteral("one"));
    QTest::keyClicks(second_->terminal(), QStringLiteral("two"));
    ASSERT_TRUE(waitUntil([&] { return firstLines.count() >= 15 && secondLines.count() >= 15; }));
    toFirst.stop();
    toSecond.stop();
    ASSERT_TRUE(waitUntil([&] {
        return firstLines.count() == toFirst.sent() && secondLines.count() == toSecond.sent();
    }));
    expectEveryLineShownAlone(toFirst, firstLines, "first window");
    expectEveryLineShownAlone(toSecond, secondLines, "second window");
    EXPECT_FALSE(first_->terminal()->text().contains(QLatin1Char('B')));
    EXPECT_FALSE(second_->terminal()->text().contains(QLatin1Char('A')));
    EXPECT_EQ(com2_->sim.receivedBytes(), startByteAnd("one"));
    EXPECT_EQ(com3_->sim.receivedBytes(), startByteAnd("two"));
}

TEST_F(Windows, ADownloadInOneLeavesTheOtherResponsive) {
    brenvix::SimConfig records;
    records.baud = 9600;  // the download takes seconds, as on the line
    addInstruments(records);
    openTwo();
    const auto downloadDone = [&] {
        return !first_->link().transferRunning() &&
               first_->terminal()->text().contains(QStringLiteral("RECORDS RECEIVED:"));
    };
    const QString path = home_.path(QStringLiteral("records.txt"));
    ui_.files.push_back(path);
    first_->getRecords();
    LineFeeder toSecond(com3_->sim, 'B');
    LineWatch secondLines(*second_, 'B', toSecond, [&] { return !downloadDone(); });
    std::string typed;
    while (!downloadDone() && typed.size() < 200) {
        const char key = char('a' + typed.size() % 26);
        QTest::keyClick(second_->terminal(), key);
        typed += key;
        ASSERT_TRUE(com3_->sim.waitForReceived(1 + typed.size(), 5s)) << "key " << typed.size();
        // One key for every few lines the window shows.
        const int shown = secondLines.count();
        waitUntil([&] { return secondLines.count() >= shown + 3 || downloadDone(); }, 5s);
    }
    ASSERT_TRUE(waitUntil(downloadDone, 60s));
    toSecond.stop();
    ASSERT_TRUE(waitUntil([&] { return secondLines.count() == toSecond.sent(); }));
    EXPECT_GE(typed.size(), 10u) << "the download ended before the other window was used";
    // A download on the window's thread would hold every other window's lines until its end.
    EXPECT_GE(secondLines.shownDuring(), 10) << "the other window's lines waited for the download";
    expectEveryLineShownAlone(toSecond, secondLines, "second window");
    EXPECT_EQ(com3_->sim.receivedBytes(), startByteAnd(typed));
    EXPECT_EQ(readAll(path), expectedRecordsFile(records.records));
    EXPECT_TRUE(
        first_->terminal()->text().contains(QStringLiteral("RECORDS RECEIVED: 300 of 300")));
}

TEST_F(Windows, ASecondWindowsSettingsSurviveARestartApartFromTheFirst) {
    addInstruments();
    {
        QSettings file(home_.configDir() + QStringLiteral("/Ventaro/Ventaro.conf"),
                       QSettings::IniFormat);
        file.setValue(QStringLiteral("Ventaro/Port"), 1);
        file.setValue(QStringLiteral("Ventaro/Baud"), 2);
        file.setValue(QStringLiteral("Ventaro/FormLeft"), 300);
        file.setValue(QStringLiteral("Ventaro/LastDirectory"), QStringLiteral("/first/folder"));
        file.setValue(QStringLiteral("SessionLog/Path"), QStringLiteral("/first/log.txt"));
    }
    const auto firstBefore = storedSection(QStringLiteral("Ventaro"));
    const auto firstLogBefore = storedSection(QStringLiteral("SessionLog"));
    openTwo();
    // Starts from the first window's line settings, on the next free port, cascaded.
    EXPECT_EQ(second_->windowNumber(), 2);
    EXPECT_EQ(second_->link().lineChoice().portIndex, 2);
    EXPECT_EQ(second_->link().lineChoice().baudIndex, 2);
    EXPECT_GT(second_->frameGeometry().left(), first_->frameGeometry().left());
    EXPECT_GT(second_->frameGeometry().top(), first_->frameGeometry().top());

    LineChoice line = second_->link().lineChoice();
    line.baudIndex = 5;
    line.parityIndex = 2;
    second_->link().setLineChoice(line);
    second_->move(40, 50);
    second_->rememberFolder(QStringLiteral("/second/folder"));
    ASSERT_TRUE(second_->close());
    ASSERT_TRUE(waitUntil([&] { return set_->windows().size() == 1; }));
    // The first window keeps running and is left with File > Exit: nothing of it is stored.
    com2_->sim.send(bytes("still here\r\n"));
    EXPECT_TRUE(waitUntil([&] { return first_->terminal()->text().contains("still here"); }));
    first_->exitWithoutSaving();
    set_.reset();

    EXPECT_EQ(storedSection(QStringLiteral("Ventaro")), firstBefore);
    EXPECT_EQ(storedSection(QStringLiteral("SessionLog")), firstLogBefore);
    const auto second = storedSection(QStringLiteral("Window2"));
    EXPECT_EQ(second.value(QStringLiteral("Port")).toInt(), 2);
    EXPECT_EQ(second.value(QStringLiteral("Baud")).toInt(), 5);
    EXPECT_EQ(second.value(QStringLiteral("Parity")).toInt(), 2);
    EXPECT_EQ(second.value(QStringLiteral("LastDirectory")).toString(), "/second/folder");
    EXPECT_EQ(second.value(QStringLiteral("SessionLog/Path")).toString(), "/first/log.txt");

    openTwo();
    EXPECT_EQ(first_->link().lineChoice().baudIndex, 2);
    EXPECT_EQ(second_->windowNumber(), 2);
    EXPECT_EQ(second_->link().lineChoice().portIndex, 2);
    EXPECT_EQ(second_->link().lineChoice().baudIndex, 5);
    EXPECT_EQ(second_->link().lineChoice().parityIndex, 2);
    EXPECT_EQ(second_->statusPanels()->panelText(1), "115200,E,8,1");
    EXPECT_EQ(second_->frameGeometry().topLeft(), QPoint(40, 50));
    EXPECT_EQ(second_->settings().lastDirectory, "/second/folder");
}

TEST_F(Windows, NewWindowSkipsPortsInUseAndStaysOpenWithoutOne) {
    addInstruments();
    home_.pointPort(QStringLiteral("COM4"), home_.path(QStringLiteral("absent")));
    openTwo();
    ASSERT_TRUE(ui_.messages.empty()) << ui_.messages.front().text.toStdString();
    // COM3 is the second window's: the third gets COM4, which leads nowhere.
    MainWindow& third = set_->openFrom(*first_);
    EXPECT_EQ(third.windowNumber(), 3);
    EXPECT_EQ(third.link().lineChoice().portIndex, 3);
    ASSERT_EQ(ui_.messages.size(), 1u);
    EXPECT_TRUE(ui_.messages.front().text.startsWith("Unable to open COM port.\r\n"))
        << ui_.messages.front().text.toStdString();
    EXPECT_EQ(third.statusPanels()->panelText(0), " ");
    EXPECT_TRUE(third.isVisible());
    EXPECT_FALSE(third.link().port().isOpen());
    // Closing one window leaves the others as they were, and frees its number.
    ASSERT_TRUE(second_->close());
    ASSERT_TRUE(waitUntil([&] { return set_->windows().size() == 2; }));
    EXPECT_TRUE(first_->link().port().isOpen());
    com2_->sim.send(bytes("first\r\n"));
    EXPECT_TRUE(waitUntil([&] { return first_->terminal()->text().contains("first"); }));
    MainWindow& again = set_->openFrom(third);
    EXPECT_EQ(again.windowNumber(), 2);
    EXPECT_EQ(again.link().lineChoice().portIndex, 2);  // as the second window stored it
    EXPECT_TRUE(again.link().port().isOpen());
}

TEST_F(Windows, ExitAsksOnlyInAWindowWithARunningTransfer) {
    brenvix::SimConfig capturing;
    capturing.asciiProgram = bytes("SHORT");  // a short listing keeps the capture waiting
    addInstruments({}, capturing);
    openTwo();
    ui_.files.push_back(home_.path(QStringLiteral("listing.asc")));
    second_->getAsciiProgram();
    ASSERT_TRUE(waitUntil([&] { return !second_->link().foregroundBusy(); }));
    ASSERT_TRUE(second_->link().capturing());
    const std::vector<ShownMessage> before = ui_.messages;

    // Exit chosen in the first window: the question, asked there, names the other.
    ui_.answers = {plat::Answer::No};
    first_->exitWithoutSaving();
    ASSERT_EQ(ui_.messages.size(), before.size() + 1);
    EXPECT_EQ(ui_.messages.back().text.toStdString(),
              "A transfer is running in Ventaro - COM3.\r\nStop it and quit Ventaro?");
    EXPECT_TRUE(ui_.messages.back().yesNo);
    EXPECT_FALSE(first_->link().ending());
    EXPECT_FALSE(second_->link().ending());
    EXPECT_TRUE(second_->link().capturing());

    ui_.answers = {plat::Answer::Yes};
    first_->exitWithoutSaving();
    EXPECT_EQ(ui_.messages.size(), before.size() + 2);
    EXPECT_TRUE(first_->link().ending());
    EXPECT_TRUE(second_->link().ending());
}

// Each window's title names its port. Closing one window mid-download asks about
// that window alone, and the other window's user hears what was kept and where.
TEST_F(Windows, ClosingOneWindowMidDownloadSaysWhatWasKept) {
    brenvix::SimConfig records;
    records.baud = 9600;  // the download takes seconds, as on the line
    addInstruments(records);
    openTwo();
    EXPECT_EQ(first_->windowTitle().toStdString(), "Ventaro - COM2");
    EXPECT_EQ(second_->windowTitle().toStdString(), "Ventaro - COM3");
    const QString path = home_.path(QStringLiteral("records.txt"));
    ui_.files.push_back(path);
    first_->getRecords();
    ASSERT_TRUE(waitUntil([&] { return first_->terminal()->text().contains("BLOCK 12"); }, 30s));
    ui_.messages.clear();
    ui_.answers = {plat::Answer::Yes};
    ASSERT_TRUE(first_->close());
    ASSERT_EQ(ui_.messages.size(), 2u);
    EXPECT_EQ(ui_.messages[0].text.toStdString(),
              "A transfer is running in Ventaro - COM2.\r\nStop it and close this window?");
    const QByteArray kept = readAll(path + ".partial");
    // Record lines start with a blank, as two of the label lines do.
    const int keptRecords = int(kept.count("\r\n ")) - 2;
    EXPECT_GT(keptRecords, 0);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(ui_.messages[1].text.toStdString(),
              QStringLiteral("Download stopped. %1 was not created; the %2 records received are "
                             "in %1.partial.")
                  .arg(path)
                  .arg(keptRecords)
                  .toStdString());
    EXPECT_TRUE(second_->isVisible());
}

TEST_F(Windows, ASecondStartRaisesTheWindowActiveLast) {
    addInstruments();
    openTwo();
    EXPECT_EQ(set_->frontWindow(), second_);  // the newest, until another is activated
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(first_, &activate);
    EXPECT_EQ(set_->frontWindow(), first_);
    ASSERT_TRUE(first_->close());
    ASSERT_TRUE(waitUntil([&] { return set_->windows().size() == 1; }));
    EXPECT_EQ(set_->frontWindow(), second_);
}

struct PortCase {
    int opener;
    std::vector<int> inUse;
    int expected;
};

TEST(NextFreePort, TakesTheFirstNameAfterTheOpenersThatNoWindowUses) {
    const PortCase cases[] = {
        {1, {1}, 2},
        {1, {1, 2, 3}, 4},
        {1, {1, 3}, 2},
        {7, {7}, 0},                       // past COM8 comes COM1
        {6, {6, 7, 0}, 1},                 // and on from there
        {1, {0, 1, 2, 3, 4, 5, 6, 7}, 2},  // all taken: the next, which then fails to open
    };
    for (const PortCase& c : cases) {
        EXPECT_EQ(WindowSet::nextFreePort(c.opener, c.inUse), c.expected)
            << "opener " << c.opener << ", " << c.inUse.size() << " in use";
    }
}

TEST_F(Windows, ScreenshotOfTwoWindows) {
    brenvix::SimConfig first;
    first.operateMode = true;
    first.operateIntervalMs = 100;
    brenvix::SimConfig second = first;
    second.seed = 2;  // other data, to tell the windows apart
    addInstruments(first, second);
    openTwo();
    ASSERT_TRUE(waitUntil([&] {
        return first_->terminal()->text().count(QLatin1Char('\n')) >= 5 &&
               second_->terminal()->text().count(QLatin1Char('\n')) >= 5;
    }));
    // Side by side instead of cascaded, so that both terminals show whole.
    first_->move(20, 40);
    second_->move(first_->frameGeometry().topRight() + QPoint(8, 0));
    saveScreenshot({first_, second_}, QStringLiteral("two-windows"));
}

}  // namespace
}  // namespace ventaro::testing

int main(int argc, char** argv) {
    return ventaro::testing::runWindowedTests(argc, argv, true);
}

// The window while Get Records runs: its event loop keeps answering, and a
// message box it shows meanwhile does not hold the download up.
#include "tests/commands/commands_fixture.h"
#include "tests/support/expected_records.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

namespace ventaro::testing {
namespace {

// Sixteen blocks: long enough at 1200 baud to see many of them, short enough for a test.
brenvix::RecordsSet shortRecords() {
    brenvix::RecordsSet records = brenvix::demoRecords();
    records.values.resize(size_t(records.fieldsPerRecord) * 64);
    records.totalValues = int16_t(records.values.size());
    return records;
}

class LiveWindow : public Transfers {
  protected:
    void startDownload(int baud) {
        brenvix::SimConfig config;
        config.records = shortRecords();
        config.baud = baud;
        startApp(config);
        path_ = app_->home.path("records.txt");
        app_->ui->files.push_back(path_);
        app_->window->getRecords();
    }
    void expectWholeFile() {
        EXPECT_EQ(readFile(path_), expectedRecordsFile(shortRecords()));
        EXPECT_TRUE(app_->terminalText().contains("RECORDS RECEIVED: 64 of 64"));
    }

    QString path_;
};

// The window's event loop runs while the download does: a timer's ticks see blocks go out
// between the first and the last. The window used to wait on the line itself, for over a
// second per block at this rate. (The longest gap between ticks is printed as a figure: it
// depends on the machine.)
TEST_F(LiveWindow, TheEventLoopAnswersThroughoutADownloadAt1200Baud) {
    startDownload(1200);
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    std::set<int> blocksSeen;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, app_->window, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
        blocksSeen.insert(app_->sim.transfer().blocksSent);
    });
    sinceTick.start();
    ticker.start(10);
    ASSERT_TRUE(app_->waitForTransferEnd());
    ticker.stop();
    const int blocks = app_->sim.transfer().blocksSent;
    std::printf("longest gap between 10 ms ticks during the download: %lld ms\n",
                static_cast<long long>(longestGap));
    const auto between = std::count_if(blocksSeen.begin(), blocksSeen.end(),
                                       [&](int seen) { return seen > 0 && seen < blocks; });
    EXPECT_GE(between, 2) << "the event loop stood still while the blocks came";
    expectWholeFile();
}

// The box a second command brings up stays open while blocks keep coming.
TEST_F(LiveWindow, ABoxOpenDuringADownloadDoesNotHoldItUp) {
    startDownload(9600);
    ASSERT_TRUE(waitUntil([&] { return app_->sim.transfer().blocksSent >= 3; }));
    int blocksWhileOpen = 0;
    app_->ui->whileOpen = [&](const QString&) {
        const int before = app_->sim.transfer().blocksSent;
        waitUntil([&] { return app_->sim.transfer().blocksSent >= before + 5; }, 30s);
        blocksWhileOpen = app_->sim.transfer().blocksSent - before;
    };
    app_->window->getProgram();
    app_->ui->whileOpen = {};
    EXPECT_EQ(messages().value(0), "Another transfer is running.\r\nWait until it has finished.");
    EXPECT_GE(blocksWhileOpen, 5);
    ASSERT_TRUE(app_->waitForTransferEnd());
    expectWholeFile();
}

}  // namespace
}  // namespace ventaro::testing

int main(int argc, char** argv) {
    return ventaro::testing::runWindowedTests(argc, argv, false);
}

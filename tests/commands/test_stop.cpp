// Stop Transfer in the window: whatever runs ends at once, keeps what came,
// and leaves the window and the instrument ready for the next command.
#include "device/program_send.h"
#include "device/transfer.h"
#include "tests/commands/commands_fixture.h"

#include <QAction>
#include <QFileInfo>
#include <QTimer>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace ventaro::testing {
namespace {

class Stop : public Transfers {
  protected:
    // Presses Stop (as Esc would) once ready() holds and Stop is on offer.
    void stopWhen(std::function<bool()> ready) {
        auto* timer = new QTimer(app_->window);
        QObject::connect(timer, &QTimer::timeout, app_->window, [this, timer, ready] {
            if (ready() && app_->window->stopTransferAction()->isEnabled()) {
                stopOffered_ = true;
                app_->window->stopTransferAction()->trigger();
                timer->stop();
            }
        });
        timer->start(20);
    }

    void expectReadyForMore() {
        EXPECT_FALSE(app_->window->stopTransferAction()->isEnabled());
        EXPECT_TRUE(app_->window->terminal()->isEnabled());
        app_->window->getFirmwareVersion();
        EXPECT_TRUE(waitUntil([&] { return app_->terminalText().contains("FIRMWARE"); }))
            << app_->terminalText().right(300).toStdString() << "|sent " << sentBytes().size()
            << " last " << int(sentBytes().back());
    }

    bool stopOffered_ = false;
};

TEST_F(Stop, IsOfferedOnlyWhileATransferRunsAndAnswersEsc) {
    startApp();
    EXPECT_EQ(app_->window->stopTransferAction()->shortcut(), QKeySequence(Qt::Key_Escape));
    EXPECT_FALSE(app_->window->stopTransferAction()->isEnabled());
    std::atomic<bool> release{false};
    app_->window->link().startTransfer([&release] {
        while (!release) {
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_TRUE(app_->window->stopTransferAction()->isEnabled());
    release = true;
    ASSERT_TRUE(app_->waitForTransferEnd());
    EXPECT_FALSE(app_->window->stopTransferAction()->isEnabled());
}

TEST_F(Stop, ARecordsDownloadLeavesTheOldFileAndKeepsWhatCameBesideIt) {
    brenvix::SimConfig config;
    config.baud = 9600;  // paced, so there is time to stop it
    startApp(config);
    const QString path = app_->home.path("records.txt");
    writeFile(path, "the old records\r\n");
    app_->ui->files.push_back(path);
    stopWhen([&] { return app_->sim.transfer().blocksSent >= 10; });
    app_->window->getRecords();
    ASSERT_TRUE(app_->waitForTransferEnd());
    EXPECT_TRUE(stopOffered_);
    EXPECT_EQ(readFile(path), "the old records\r\n");
    const QByteArray partial = readFile(path + ".partial");
    EXPECT_TRUE(partial.startsWith("BRENVIX")) << partial.left(80).toStdString();
    ASSERT_FALSE(messages().isEmpty());
    EXPECT_TRUE(messages().back().contains("is unchanged")) << messages().back().toStdString();
    expectReadyForMore();
}

// Stopped while the line settles after the break-in, before the instrument is asked for
// anything: the download ends there, with nothing asked, nothing written and nothing to say.
TEST_F(Stop, ADownloadStoppedBeforeItsRequestAsksNothing) {
    startApp();
    const QString path = app_->home.path("records.txt");
    app_->ui->files.push_back(path);
    // Holds the I/O thread, so the Stop is in before the download's job begins.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    app_->window->link().post([released] { released.wait(); });
    app_->window->getRecords();
    ASSERT_TRUE(app_->window->stopTransferAction()->isEnabled());
    app_->window->stopTransferAction()->trigger();
    release.set_value();
    ASSERT_TRUE(app_->waitForTransferEnd());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(path + ".partial"));
    EXPECT_TRUE(messages().isEmpty()) << messages().join("|").toStdString();
    expectReadyForMore();
    // The break-in, then the command that found the window ready: no request, no NAK.
    EXPECT_EQ(sentBytes(), (std::vector<uint8_t>{0x03, 0x16}));
}

TEST_F(Stop, ACaptureWritesWhatCame) {
    std::string program;
    while (program.size() < 3000) {
        program += "10 PRINT \"A LINE OF THE PROGRAM\"\r\n";
    }
    brenvix::SimConfig config;
    config.program = bytes(program);
    config.baud = 1200;
    startApp(config);
    const QString path = app_->home.path("cut.pgm");
    app_->ui->files.push_back(path);
    stopWhen([this] { return app_->window->link().bytesReceived() >= 100; });
    app_->window->getProgram();
    ASSERT_TRUE(captureEnded());
    EXPECT_TRUE(stopOffered_);
    const QByteArray file = readFile(path + ".partial");
    ASSERT_GT(file.size(), 100);
    EXPECT_LT(file.size(), qsizetype(program.size()));
    EXPECT_TRUE(file.endsWith('\0'));
    EXPECT_TRUE(QByteArray::fromStdString(program).startsWith(file.chopped(1)));
    EXPECT_TRUE(waitUntil([&] {
        return messages().contains("Capture stopped. " + path +
                                   " was not created; what was received is in " + path +
                                   ".partial.");
    })) << messages().join('|').toStdString();
    // The instrument goes on sending its program: the terminal shows the rest.
    EXPECT_FALSE(app_->window->stopTransferAction()->isEnabled());
    EXPECT_TRUE(app_->window->terminal()->isEnabled());
    EXPECT_TRUE(waitUntil([&] { return app_->terminalText().count("A LINE") > 2; }));
}

TEST_F(Stop, ASendStopsAtTheNextByte) {
    startApp();
    const QString path = app_->home.path("long.pgm");
    writeFile(path, QByteArray(300, 'X'));
    app_->ui->files.push_back(path);
    size_t storedWhenStopped = 0;
    stopWhen([&] {
        storedWhenStopped = app_->sim.storedProgram().size();
        return storedWhenStopped >= 10;
    });
    app_->window->sendProgram();
    ASSERT_TRUE(app_->waitForTransferEnd());
    EXPECT_TRUE(stopOffered_);
    const size_t stored = app_->sim.storedProgram().size();
    EXPECT_GE(stored, 10u);
    // No byte after Stop was pressed; a few the instrument had not read yet
    // may still arrive.
    EXPECT_LE(stored, storedWhenStopped + 3);
    expectReadyForMore();
}

}  // namespace
}  // namespace ventaro::testing

int main(int argc, char** argv) {
    return ventaro::testing::runWindowedTests(argc, argv, false);
}

// A records download in the window that does not run to its end: closing the
// window or File > Exit asks first, Stop says what was kept and where, and a
// cut download never sits under the chosen name.
#include "tests/commands/commands_fixture.h"

#include <QAction>
#include <QFileInfo>
#include <QSettings>

#include <functional>

namespace ventaro::testing {
namespace {

const QString kQuitQuestion = "A transfer is running.\r\nStop it and quit Ventaro?";

class DownloadEnd : public Transfers {
  protected:
    void startPaced() {
        brenvix::SimConfig config;
        config.baud = 9600;  // slow enough to act in the middle
        startApp(config);
    }
    // Runs act once, when the status bar first shows 20 records.
    void midway(std::function<void()> act) {
        QObject::connect(app_->window->statusPanels(), &StatusBar::panelChanged, app_->window,
                         [this, act](int panel, const QString& text) {
                             if (panel == 2 && text.startsWith("Record: 20 ") && !acted_) {
                                 acted_ = true;
                                 act();
                             }
                         });
    }
    QString getRecords(const QString& name) {
        const QString path = app_->home.path(name);
        app_->ui->files.push_back(path);
        app_->window->getRecords();
        EXPECT_TRUE(app_->waitForTransferEnd());
        return path;
    }
    QString settingsFile() const { return app_->home.configDir() + "/Ventaro/Ventaro.conf"; }
    bool asked() const {
        return std::any_of(
            app_->ui->messages.begin(), app_->ui->messages.end(),
            [](const ShownMessage& m) { return m.yesNo && m.text == kQuitQuestion; });
    }
    // Record lines: each begins with a blank after a line end, as the two label rows do.
    static qsizetype records(const QByteArray& file) { return file.count("\r\n ") - 2; }
    // A download that ran to its end: the header's count of records all there.
    static void expectWhole(const QByteArray& file) {
        EXPECT_TRUE(file.startsWith("BRENVIX SITE 12\r\nHOURLY MEANS\r\nNUMBER OF RECORDS: 300"))
            << file.left(80).toStdString();
        EXPECT_EQ(records(file), 300);
    }
    // What a cut download keeps: the header and some records, without the closing line.
    static void expectCut(const QByteArray& file) {
        EXPECT_TRUE(file.startsWith("BRENVIX SITE 12\r\n")) << file.left(80).toStdString();
        EXPECT_GE(records(file), 19);
        EXPECT_LT(records(file), 300);
    }

    bool acted_ = false;
};

struct QuitCase {
    const char* name;
    bool closeWindow;  // else File > Exit
    plat::Answer answer;
};

class QuitDuringDownload : public DownloadEnd, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitDuringDownload, AsksAndEitherGoesOnOrKeepsWhatCameBesideTheName) {
    const QuitCase& c = GetParam();
    startPaced();
    app_->ui->answers.push_back(c.answer);
    midway([&] {
        if (c.closeWindow) {
            app_->window->close();
        } else {
            app_->window->exitWithoutSaving();
        }
    });
    const QByteArray settingsBefore = readFile(settingsFile());
    const QString path = getRecords("rec4.txt");
    ASSERT_TRUE(acted_);
    EXPECT_TRUE(asked()) << messages().join('|').toStdString();
    if (c.answer == plat::Answer::No) {
        EXPECT_TRUE(app_->window->isVisible());
        EXPECT_FALSE(app_->window->link().ending());
        expectWhole(readFile(path));
        EXPECT_FALSE(QFileInfo::exists(path + ".partial"));
        EXPECT_TRUE(app_->terminalText().endsWith("RECORDS RECEIVED: 300 of 300\n"));
        return;
    }
    EXPECT_TRUE(app_->window->link().ending());
    EXPECT_FALSE(QFileInfo::exists(path));
    expectCut(readFile(path + ".partial"));
    // Nobody is left to read a message once the user chose to quit.
    EXPECT_EQ(messages().size(), 1) << messages().join('|').toStdString();
    // Closing the window still goes the close path (settings written, port closed); File >
    // Exit still leaves without saving.
    EXPECT_EQ(readFile(settingsFile()) != settingsBefore, c.closeWindow);
    if (c.closeWindow) {
        EXPECT_FALSE(app_->window->isVisible());
        EXPECT_FALSE(app_->window->link().port().isOpen());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, QuitDuringDownload,
                         ::testing::Values(QuitCase{"CloseYes", true, plat::Answer::Yes},
                                           QuitCase{"CloseNo", true, plat::Answer::No},
                                           QuitCase{"ExitYes", false, plat::Answer::Yes},
                                           QuitCase{"ExitNo", false, plat::Answer::No}),
                         [](const auto& info) { return std::string(info.param.name); });

// Esc with a new name and with an old file under it: a terminal line and a
// message that say how many records were kept and where.
TEST_F(DownloadEnd, StopSaysHowManyRecordsWereKeptAndWhere) {
    for (const bool old : {false, true}) {
        acted_ = false;
        app_.reset();
        startPaced();
        const QString path = app_->home.path("rec4.txt");
        if (old) {
            writeFile(path, "last week\r\n");
        }
        midway([this] { app_->window->stopTransferAction()->trigger(); });
        getRecords("rec4.txt");
        ASSERT_TRUE(acted_);
        const QByteArray partial = readFile(path + ".partial");
        expectCut(partial);
        const int kept = int(records(partial));
        EXPECT_EQ(readFile(path), old ? QByteArray("last week\r\n") : QByteArray("<missing>"));
        const QString where = old ? path + " is unchanged; " : path + " was not created; ";
        EXPECT_EQ(
            messages(),
            QStringList("Download stopped. " + where +
                        QString("the %1 records received are in %2.partial.").arg(kept).arg(path)));
        EXPECT_TRUE(app_->terminalText().endsWith(
            QString("DOWNLOAD STOPPED. RECORDS RECEIVED: %1 of 300\n").arg(kept)))
            << app_->terminalText().right(200).toStdString();
        EXPECT_TRUE(app_->window->terminal()->isEnabled());
        app_->screenshot(app_->window, old ? "download-stopped-old-file" : "download-stopped");
    }
}

}  // namespace
}  // namespace ventaro::testing

int main(int argc, char** argv) {
    return ventaro::testing::runWindowedTests(argc, argv, false);
}

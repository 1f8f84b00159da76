// The Records window from the main window: View > Records Viewer..., and after Get Records
// against the simulator, where the window must show every value the download wrote.
#include "tests/commands/commands_fixture.h"
#include "tests/viewer/records_files.h"
#include "viewer/records_window.h"

#include <QMenuBar>

namespace ventaro::testing {
namespace {

QMenu* menuNamed(MainWindow* form, const QString& title) {
    for (QAction* action : form->menuBar()->actions()) {
        if (action->text() == title) {
            return action->menu();
        }
    }
    return nullptr;
}

class RecordsFromApp : public Transfers {
  protected:
    // Each test has a window of its own: only what it opened counts, once it shows its records.
    bool opened() const {
        RecordsWindow* window = app_->window->lastRecordsWindow();
        return window != nullptr &&
               waitUntil([&] { return !app_->window->lastRecordsWindow() || window->isLoaded(); },
                         60s) &&
               app_->window->lastRecordsWindow() != nullptr;
    }
};

TEST_F(RecordsFromApp, ViewMenuGainsTheViewersAfterWordWrap) {
    startApp();
    QMenu* view = menuNamed(app_->window, "&View");
    ASSERT_NE(view, nullptr);
    QStringList items;
    for (QAction* action : view->actions()) {
        items << (action->isSeparator() ? "-" : action->text());
    }
    EXPECT_EQ(items, (QStringList{"&Font...", "-", "&Normal", "&Hex", "-", "&Word Wrap", "-",
                                  "&Records Viewer...", "&Live Plot"}));
    // Every Ctrl+letter belongs to another item.
    EXPECT_TRUE(view->actions().at(7)->shortcut().isEmpty());
    EXPECT_TRUE(view->actions().at(8)->shortcut().isEmpty());
}

TEST_F(RecordsFromApp, RecordsViewerAsksForAFileAndOpensIt) {
    startApp();
    const QString path = app_->home.path("site12.txt");
    writeFile(path, viewer_test::writeRecordsFile(brenvix::demoRecords()).c_str());
    app_->ui->files = {std::nullopt, path};
    app_->window->openRecordsViewer();
    EXPECT_FALSE(opened());                                        // cancelled
    menuNamed(app_->window, "&View")->actions().at(7)->trigger();  // Records Viewer...
    ASSERT_TRUE(opened());
    ASSERT_EQ(app_->ui->fileRequests.size(), 2u);
    const plat::FileRequest& request = app_->ui->fileRequests.back();
    EXPECT_EQ(request.title, "Open Records File...");
    EXPECT_TRUE(request.mustExist);
    EXPECT_EQ(request.filters, app_->window->openDialog().filters);
    EXPECT_NE(app_->window->openDialog().title, "Open Records File...");  // the shared dialog's own
    EXPECT_EQ(app_->window->lastRecordsWindow()->path(), path);
    EXPECT_EQ(app_->window->lastRecordsWindow()->parent(), app_->window);
    EXPECT_TRUE(app_->window->lastRecordsWindow()->isWindow());
    EXPECT_EQ(app_->window->lastRecordsWindow()->model()->rowCount(), 300);
    // The terminal is not blocked by the window.
    app_->sim.send(bytes("still here"));
    EXPECT_TRUE(waitUntil([&] { return app_->terminalText().endsWith("still here"); }));
}

TEST_F(RecordsFromApp, GetRecordsOpensTheWindowOnTheNewFile) {
    brenvix::SimConfig config;
    startApp(config);
    const QString path = app_->home.path("records.txt");
    app_->ui->files.push_back(path);
    app_->window->getRecords();
    ASSERT_TRUE(app_->waitForTransferEnd());
    ASSERT_TRUE(opened());
    RecordsWindow* window = app_->window->lastRecordsWindow();
    EXPECT_EQ(window->path(), path);
    EXPECT_TRUE(window->isVisible());
    // Every value as the download wrote it, worked out from what the instrument holds.
    const viewer_test::Rows want = viewer_test::expectedRows(config.records);
    const RecordsModel* model = window->model();
    ASSERT_EQ(model->rowCount(), int(want.size()));
    ASSERT_EQ(model->columnCount(), 5);
    for (int r = 0; r < model->rowCount(); ++r) {
        for (int c = 0; c < 5; ++c) {
            ASSERT_EQ(model->index(r, c).data().toString().toStdString(),
                      want[size_t(r)][size_t(c)])
                << r << ", " << c;
        }
    }
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "TEMP\nDEG C");
}

TEST_F(RecordsFromApp, ADownloadEndedEarlyShowsWhatItGot) {
    brenvix::SimConfig config;
    config.faults[10] = brenvix::Fault::EarlyEot;
    startApp(config);
    app_->ui->files.push_back(app_->home.path("early.txt"));
    app_->window->getRecords();
    ASSERT_TRUE(app_->waitForTransferEnd());
    ASSERT_TRUE(app_->terminalText().endsWith("RECORDS RECEIVED: 20 of 300\n"));
    ASSERT_TRUE(opened());
    EXPECT_EQ(app_->window->lastRecordsWindow()->model()->rowCount(), 20);
}

TEST_F(RecordsFromApp, NoWindowWithoutRecords) {
    brenvix::SimConfig config;
    config.scriptedReplies[0x02] = {"SENDING RECORDS NOW...\r\n"};
    config.scriptedReplies[0x15] = {"\x04"};  // EOT at once
    startApp(config);
    app_->ui->files.push_back(app_->home.path("empty.txt"));
    app_->window->getRecords();
    ASSERT_TRUE(app_->waitForTransferEnd());
    ASSERT_TRUE(app_->terminalText().endsWith("RECORDS RECEIVED: 0 of 0\n"));
    EXPECT_FALSE(opened());
    app_->ui->files.push_back(std::nullopt);
    app_->window->getRecords();  // cancelled
    ASSERT_TRUE(app_->waitForTransferEnd());
    EXPECT_FALSE(opened());
    // No records file was made, and that is the only word: no viewer's complaint.
    const QString path = app_->home.path("empty.txt");
    ASSERT_EQ(app_->ui->messages.size(), 1u);
    EXPECT_EQ(app_->ui->messages[0].text,
              path + " was not created; the 0 records received are in " + path + ".partial.");
}

}  // namespace
}  // namespace ventaro::testing

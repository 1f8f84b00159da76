// The Records window under a real X server (Xvfb in the test command), written out as a PNG for
// a person to look at: the demo download with two fields plotted, and a large file while it is
// read.
#include "tests/support/app_harness.h"
#include "tests/viewer/plotted_pixels.h"
#include "viewer/records_window.h"

#include <QCheckBox>
#include <QFile>
#include <QGraphicsItem>
#include <QLegend>
#include <QProgressBar>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace ventaro::testing {
namespace {

TEST(RecordsScreens, RecordsWindowAfterADownload) {
    AppHarness app;
    app.start();
    ASSERT_TRUE(app.sim.waitForReceived(1, 5s));
    app.ui->files.push_back(app.home.path("site12.txt"));
    app.window->getRecords();
    ASSERT_TRUE(app.waitForTransferEnd());
    RecordsWindow* window = app.window->lastRecordsWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return window->isLoaded(); }, 60s));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->fieldBoxes()[2]->setChecked(true);  // RH beside TEMP
    window->fieldBoxes()[0]->setChecked(false);
    window->fieldBoxes()[1]->setChecked(true);
    // The legend lays its entries out in a later pass; they show once it has.
    QLegend* legend = window->chart()->chart()->legend();
    ASSERT_TRUE(waitUntil(
        [&] { return window->chart()->chart()->plotArea().width() > 300 && allShown(legend); }));
    EXPECT_EQ(window->chart()->chart()->series().size(), 2);
    EXPECT_EQ(window->table()->model()->rowCount(), 300);
    // Both fields are drawn where their records fall.
    for (QAbstractSeries* shown : window->chart()->chart()->series()) {
        auto* series = qobject_cast<QXYSeries*>(shown);
        ASSERT_NE(series, nullptr);
        SCOPED_TRACE(series->name().toStdString());
        int samples = 0;
        EXPECT_EQ(pointsShowingThePen(window->chart(), series, &samples), samples);
        EXPECT_GT(samples, 0);
    }
    app.screenshot(window, QStringLiteral("records-window"));
    window->chart()->resetView();
    app.screenshot(window->chart(), QStringLiteral("records-chart"));
}

TEST(RecordsScreens, RecordsWindowWhileReadingALargeFile) {
    AppHarness app;
    app.start();
    QByteArray csv = "Record,TEMP DEG C\r\n";
    for (int r = 1; r <= 300000; ++r) {
        csv += QByteArray::number(r) + ',' + QByteArray::number(r % 400 / 8.0, 'f', 2) + "\r\n";
    }
    const QString path = app.home.path("large.csv");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(csv), csv.size());
    file.close();
    QPointer<RecordsWindow> window = openRecordsWindow(path, *app.ui, app.window);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->progressBar(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    app.screenshot(window, QStringLiteral("records-reading"));
    ASSERT_TRUE(waitUntil([&] { return !window || window->isLoaded(); }, 120s));
    ASSERT_NE(window, nullptr);
    app.screenshot(window, QStringLiteral("records-large-csv"));
}

}  // namespace
}  // namespace ventaro::testing

int main(int argc, char** argv) {
    return ventaro::testing::runWindowedTests(argc, argv, true);
}

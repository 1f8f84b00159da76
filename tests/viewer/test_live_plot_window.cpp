// The Live Plot window on the offscreen platform: the series after received lines, the counts
// of skipped lines, the rolling window, pause, zoom, and saving the chart and the CSV.
#include "tests/support/app_harness.h"
#include "viewer/live_plot_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeZone>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace ventaro::testing {
namespace {

// 2026-06-14 12:00:00 at UTC+02:00.
const QDateTime kStart(QDate(2026, 6, 14), QTime(12, 0), QTimeZone(7200));

// The window is made on the heap and watched through a QPointer. If the window deletes itself on
// close, the pointer becomes null and TearDown's delete does nothing.
class LivePlotWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // ScriptedUi hands out the paths queued in files, and records each file request and each
        // message, so the tests below can check them.
        window_ = new LivePlotWindow(*ui_, nullptr);
        window_->show();
        // Laid out, so that the chart has pixels to thin to.
        ASSERT_TRUE(waitUntil([&] { return window_->chart()->chart()->plotArea().width() > 100; }));
    }
    void TearDown() override { delete window_.data(); }

    // All chunks get the same arrival time. A chunk of 0 feeds the bytes in one call.
    void feed(const QByteArray& bytes, const QDateTime& at, qsizetype chunk = 0) {
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
        const auto size = size_t(bytes.size());
        const size_t step = chunk > 0 ? size_t(chunk) : std::max<size_t>(size, 1);
        for (size_t i = 0; i < size; i += step) {
            window_->takeBytes(std::span(data + i, std::min(step, size - i)), at);
        }
    }
    // One line a second from kStart, "i" and "2i".
    void feedSeconds(int from, int to) {
        for (int i = from; i < to; ++i) {
            feed(QByteArray::number(i) + ' ' + QByteArray::number(2 * i) + "\r\n",
                 kStart.addSecs(i));
        }
    }
    // Series are indexed in the order the chart holds them, one per checked column.
    QList<QPointF> points(int series) const {
        return window_->chart()->lineSeries().at(series)->points();
    }
    // Chart x values are milliseconds since the epoch, so expected points are built in the same
    // unit.
    static double msecs(const QDateTime& t) { return double(t.toMSecsSinceEpoch()); }

    TestHome home_;
    ScriptedUi scriptedUi_;
    ScriptedUi* ui_ = &scriptedUi_;
    QPointer<LivePlotWindow> window_;
};

// Columns, names and series appear only after refresh. The first column is checked and the second
// is not. The first two lines share the arrival kStart, and "21.7,52" shows that a comma also
// separates values.
TEST_F(LivePlotWindowTest, SeriesHoldThePointsOfTheLines) {
    EXPECT_EQ(window_->windowTitle(), "Live Plot");
    EXPECT_TRUE(window_->columnBoxes().isEmpty());
    // Byte by byte for the first lines, whole for the rest.
    feed("T=21.4 RH=55\r\nT=21.5 RH=54\r\n", kStart, 1);
    feed("21.6 53\r\n", kStart.addSecs(1));
    feed("21.7,52\r\n", kStart.addSecs(2));
    window_->refresh();
    ASSERT_EQ(window_->columnBoxes().size(), 2);
    EXPECT_EQ(window_->nameEdits()[0]->text(), "T");
    EXPECT_EQ(window_->nameEdits()[1]->text(), "RH");
    EXPECT_TRUE(window_->columnBoxes()[0]->isChecked());
    EXPECT_FALSE(window_->columnBoxes()[1]->isChecked());
    ASSERT_EQ(window_->chart()->lineSeries().size(), 1);
    const double t0 = msecs(kStart);
    EXPECT_EQ(points(0),
              (QList<QPointF>{{t0, 21.4}, {t0, 21.5}, {t0 + 1000, 21.6}, {t0 + 2000, 21.7}}));
    window_->columnBoxes()[1]->setChecked(true);
    window_->refresh();
    ASSERT_EQ(window_->chart()->lineSeries().size(), 2);
    EXPECT_EQ(window_->chart()->lineSeries()[1]->name(), "RH");
    EXPECT_EQ(points(1).back(), QPointF(t0 + 2000, 52));
    // In view: the data from the left edge of a 10-minute span, the values within the axis.
    EXPECT_EQ(window_->chart()->axisX()->min(), kStart);
    EXPECT_EQ(window_->chart()->axisX()->max(), kStart.addSecs(600));
    EXPECT_LE(window_->chart()->axisY()->min(), 21.4);
    EXPECT_GE(window_->chart()->axisY()->max(), 55);
}

// Traced: "hello" and the blank line have no numbers. "1 2" fixes two columns. "3" and "4 5 6"
// have another count. The 70,000-byte line is too long. Rows 1 2 and 7 8 are plotted.
TEST_F(LivePlotWindowTest, SkippedLinesAreCountedNotPlotted) {
    feed("hello\r\n1 2\r\n3\r\n\r\n4 5 6\r\n7 8\r\n" + QByteArray(70'000, '9') + "\r\n", kStart);
    window_->refresh();
    EXPECT_EQ(window_->countsText(),
              "Lines plotted: 2    Skipped: 2 without numbers, 2 with another count, 1 too long");
    EXPECT_EQ(points(0), (QList<QPointF>{{msecs(kStart), 1}, {msecs(kStart), 7}}));
}

TEST_F(LivePlotWindowTest, TheRollingWindowDropsOldPoints) {
    window_->spanBox()->setCurrentIndex(0);  // last minute
    feedSeconds(0, 120);
    window_->refresh();
    const QList<QPointF> shown = points(0);
    ASSERT_EQ(shown.size(), 61);
    EXPECT_EQ(shown.front(), QPointF(msecs(kStart.addSecs(59)), 59));
    EXPECT_EQ(shown.back(), QPointF(msecs(kStart.addSecs(119)), 119));
    EXPECT_EQ(window_->chart()->axisX()->min(), kStart.addSecs(59));

    window_->spanBox()->setCurrentIndex(3);  // all: nothing dropped from now on
    feedSeconds(120, 300);
    window_->refresh();
    EXPECT_EQ(points(0).size(), 241);
    EXPECT_EQ(window_->store().rows(), 241u);
}

// 20,000 lines share one arrival and so fall into one bucket. At most two points are kept per
// pixel, plus two neighbours, and the lowest, 0, and the spike, 500, must survive.
TEST_F(LivePlotWindowTest, ManyLinesAreThinnedToThePixelsKeepingTheExtremes) {
    QByteArray bytes;
    for (int i = 0; i < 20'000; ++i) {
        bytes += QByteArray::number(i == 12'345 ? 500 : i % 10) + "\n";
    }
    feed(bytes, kStart, 4096);
    window_->refresh();
    const QList<QPointF> shown = points(0);
    const double width = window_->chart()->chart()->plotArea().width();
    EXPECT_LE(shown.size(), 2 * width + 2);
    EXPECT_GE(shown.size(), 2);
    // All at one arrival time: one bucket, its lowest and its highest.
    EXPECT_TRUE(shown.contains(QPointF(msecs(kStart), 500)));
    EXPECT_TRUE(shown.contains(QPointF(msecs(kStart), 0)));
}

// While paused, lines are still stored and counted (10 plotted), but the series stay at the 5 rows
// from before the pause. Checking another column redraws only up to that point, and resuming shows
// all 10.
TEST_F(LivePlotWindowTest, PauseKeepsCollectingButNotDrawing) {
    feedSeconds(0, 5);
    window_->refresh();
    window_->pauseButton()->click();
    EXPECT_TRUE(window_->paused());
    EXPECT_EQ(window_->pauseButton()->text(), "&Resume");
    feedSeconds(5, 10);
    window_->refresh();
    EXPECT_EQ(points(0).size(), 5);
    EXPECT_TRUE(window_->countsText().startsWith("Lines plotted: 10 "));
    // Choosing another column redraws, still with what had come before the pause.
    window_->columnBoxes()[1]->setChecked(true);
    window_->refresh();
    EXPECT_EQ(points(1).size(), 5);
    window_->pauseButton()->click();
    window_->refresh();
    EXPECT_EQ(points(0).size(), 10);
}

TEST_F(LivePlotWindowTest, ZoomingStopsFollowingUntilReset) {
    feedSeconds(0, 30);
    window_->refresh();
    LivePlotChartView* view = window_->chart();
    const QPoint center =
        view->mapFromScene(view->chart()->mapToScene(view->chart()->plotArea().center()));
    // One wheel notch up (angle delta 120) at the plot centre, with no pixel delta.
    QWheelEvent wheel(center, view->viewport()->mapToGlobal(center), {}, {0, 120}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    EXPECT_FALSE(view->following());
    const QDateTime low = view->axisX()->min(), high = view->axisX()->max();
    // One notch narrows the 600-second span by a factor of 1.25, to about 480 seconds.
    EXPECT_NEAR(double(low.msecsTo(high)), 600'000 / 1.25, 1000);
    feedSeconds(30, 40);
    window_->refresh();
    EXPECT_EQ(view->axisX()->min(), low);
    EXPECT_EQ(view->axisX()->max(), high);
    EXPECT_EQ(points(0).back().y(), 39);  // the zoomed range still fills with new points

    // Resetting returns to following, so the axis starts again at the oldest row.
    view->resetView();
    window_->refresh();
    EXPECT_TRUE(view->following());
    EXPECT_EQ(view->axisX()->min(), kStart);
}

// Choosing three columns empties the stored rows. "4 5" is then counted as another count, and the
// unnamed third column gets a default name.
TEST_F(LivePlotWindowTest, AColumnCountChosenByTheUser) {
    feedSeconds(0, 3);
    window_->columnsBox()->setValue(3);
    EXPECT_EQ(window_->store().rows(), 0u);
    feed("1 2 3\r\n4 5\r\n", kStart);
    window_->refresh();
    EXPECT_EQ(window_->columnBoxes().size(), 3);
    EXPECT_EQ(window_->nameEdits()[2]->text(), "Column 3");
    EXPECT_TRUE(window_->countsText().endsWith("1 with another count"));
}

TEST_F(LivePlotWindowTest, ExportsWhatItHoldsAsCsvWithTheNamesGiven) {
    feed("T=21.4 RH=55\r\n", kStart.addMSecs(250));
    feed("-7 1.5e-3\r\n", kStart.addSecs(1));
    window_->refresh();
    // setText does not emit textEdited, so the signal is sent by hand as if the user had typed the
    // name. The header then carries the edited name, quoted because of its comma.
    window_->nameEdits()[1]->setText("Humidity, %");
    emit window_->nameEdits()[1]->textEdited("Humidity, %");
    ui_->files = {home_.path("live.csv")};
    window_->exportCsv();
    QFile file(home_.path("live.csv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(),
              "Time,T,\"Humidity, %\"\r\n"
              "2026-06-14T12:00:00.250+02:00,21.4,55\r\n"
              "2026-06-14T12:00:01.000+02:00,-7,0.0015\r\n");
    EXPECT_EQ(ui_->fileRequests.back().filters, (QStringList{"CSV (*.csv)", "All Files (*.*)"}));
    EXPECT_TRUE(ui_->messages.empty());
}

// The first path has no extension and gets ".png" from the first filter. The second request starts
// in the directory of the previous save: path("") ends in a slash, which chopped removes.
TEST_F(LivePlotWindowTest, SavesTheChartAsPngOrSvg) {
    feedSeconds(0, 20);
    window_->refresh();
    const QString png = home_.path("plot"), svg = home_.path("plot.svg");
    ui_->files = {png, svg};
    window_->saveChart();
    window_->saveChart();
    ASSERT_EQ(ui_->fileRequests.size(), 2u);
    EXPECT_EQ(ui_->fileRequests[0].filters,
              (QStringList{"PNG Image (*.png)", "SVG Image (*.svg)"}));
    EXPECT_TRUE(ui_->fileRequests[0].initialDirectory.isEmpty());
    EXPECT_EQ(ui_->fileRequests[1].initialDirectory, home_.path("").chopped(1));
    // The PNG has the pixel size of the chart view, and the SVG carries the default name of the
    // column.
    EXPECT_EQ(QImage(png + ".png").size(), window_->chart()->size());
    QFile file(svg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("<svg"));
    EXPECT_TRUE(text.contains("Column 1"));
    EXPECT_TRUE(ui_->messages.empty());

    // The directory does not exist, so both writes fail and each reports a message.
    ui_->files = {home_.path("missing/plot.png"), home_.path("missing/plot.csv")};
    window_->saveChart();
    window_->exportCsv();
    ASSERT_EQ(ui_->messages.size(), 2u);
    EXPECT_TRUE(ui_->messages[0].text.startsWith("Could not write the chart"));
    EXPECT_TRUE(ui_->messages[1].text.startsWith("Could not write the CSV file"));
}

// The window is deleted after close returns, so the test waits for the QPointer to clear.
TEST_F(LivePlotWindowTest, ClosingDeletesTheWindow) {
    window_->close();
    EXPECT_TRUE(waitUntil([&] { return window_.isNull(); }));
}

}  // namespace
}  // namespace ventaro::testing

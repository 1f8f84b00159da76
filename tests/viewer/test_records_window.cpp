// The Records window on the offscreen platform: the table model, the chart's series and axes,
// zoom and pan, saving the chart and exporting CSV, with scripted file dialogs.
#include "tests/support/app_harness.h"
#include "viewer/records_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QTableView>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace ventaro::testing {
namespace {

// The same bytes as kHeader, kLabels and both records in the parser tests: two records of three
// fields, the last field of record 2 being asterisks.
const QByteArray kWorkedExample =
    "SITE 12\r\n"
    "HOURLY MEANS\r\n"
    "NUMBER OF RECORDS: 2\r\n"
    "FIELDS PER RECORD: 3\r\n"
    "\r\n"
    "    TEMP     RH   WD\r\n"
    "   DEG C    PCT  DEG\r\n"
    "\r\n"
    "   21.46   55.0  270\r\n"
    "   -3.50  100.0 ****\r\n";

// The static_cast assumes every series on the chart is a QLineSeries.
QList<QPointF> pointsOf(QAbstractSeries* series) {
    return static_cast<QLineSeries*>(series)->points();
}

class RecordsWindowTest : public ::testing::Test {
  protected:
    // QPointer turns null once the window destroys itself, so the delete is then a delete of null.
    void TearDown() override { delete window_.data(); }

    QString write(const QByteArray& bytes, const QString& name = "records.txt") {
        const QString path = home_.path(name);
        QFile file(path);
        // A failed open is reported, but the path is still returned so the test goes on and fails
        // where the file is read.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // The window once it shows its records; null when it was refused or closed itself.
    RecordsWindow* openPath(const QString& path) {
        // Closes any earlier window first, so each test holds at most one.
        delete window_.data();
        window_ = openRecordsWindow(path, *ui_, nullptr);
        // Waits until the window has loaded or has gone. A refused file leaves window_ null,
        // through QPointer, which ends the wait too.
        EXPECT_TRUE(waitUntil([&] { return !window_ || window_->isLoaded(); }, 60s));
        return window_;
    }
    RecordsWindow* open(const QByteArray& bytes) { return openPath(write(bytes)); }
    // The chart laid out, so that pixels map to values.
    RecordsChartView* shownChart() {
        RecordsChartView* view = window_->chart();
        // Before layout the plot area has no real size, so pixel positions would map to nothing
        // meaningful. A width over 100 is taken as laid out.
        EXPECT_TRUE(waitUntil([&] { return view->chart()->plotArea().width() > 100; }));
        return view;
    }
    QPoint plotCenter(RecordsChartView* view) {
        // Plot-area coordinates go through the scene into view coordinates, which the events below
        // need.
        const QPointF scene = view->chart()->mapToScene(view->chart()->plotArea().center());
        return view->mapFromScene(scene);
    }

    TestHome home_;
    // Answers file dialogs from `files` in order and records each dialog request and each message
    // shown.
    ScriptedUi scriptedUi_;
    ScriptedUi* ui_ = &scriptedUi_;
    QPointer<RecordsWindow> window_;
};

TEST_F(RecordsWindowTest, ModelHoldsTheRecordsAndTheLabelRows) {
    ASSERT_NE(open(kWorkedExample), nullptr);
    EXPECT_TRUE(window_->isVisible());
    const RecordsModel* model = window_->model();
    EXPECT_EQ(window_->table()->model(), model);
    ASSERT_EQ(model->rowCount(), 2);
    ASSERT_EQ(model->columnCount(), 3);
    const QStringList cells = {"21.46", "55.0", "270", "-3.50", "100.0", "****"};
    for (int i = 0; i < cells.size(); ++i) {
        // i / 3 and i % 3 walk the cells row by row; i = 4, for example, is row 1, column 1,
        // "100.0".
        EXPECT_EQ(model->index(i / 3, i % 3).data().toString(), cells[i]);
    }
    EXPECT_EQ(model->index(1, 0).data(RecordsModel::kValueRole).toDouble(), -3.5);
    // kValueRole holds the number behind the text; asterisks give no value, which is not the same
    // as zero.
    EXPECT_FALSE(model->index(1, 2).data(RecordsModel::kValueRole).isValid());
    // The header joins the two label rows with a newline; the vertical header is the 1-based
    // record number.
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "TEMP\nDEG C");
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), "WD\nDEG");
    EXPECT_EQ(model->headerData(1, Qt::Vertical).toInt(), 2);
    EXPECT_TRUE(window_->windowTitle().contains("records.txt"));
}

// The window names columns as the CSV header and the database do: decoded, and told apart.
TEST_F(RecordsWindowTest, ColumnsLabelledAlikeGetTheNamesTheCsvGivesThem) {
    // The literals are split after \xDF because "\xDFC" would be read as one hex escape and
    // swallow the C. The byte is expected to decode to U+00DF, and the second, identical label
    // gets " 2" added.
    ASSERT_NE(open("T\r\nU\r\nNUMBER OF RECORDS: 1\r\nFIELDS PER RECORD: 2\r\n\r\n"
                   "   TEMP   TEMP\r\n"
                   "     \xDF"
                   "C     \xDF"
                   "C\r\n"
                   "\r\n"
                   "   21.5   22.5\r\n"),
              nullptr);
    const RecordsModel* model = window_->model();
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("TEMP\n\u00DFC"));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("TEMP\n\u00DFC 2"));
    ASSERT_EQ(window_->fieldBoxes().size(), 2);
    EXPECT_EQ(window_->fieldBoxes()[1]->text(), QStringLiteral("TEMP \u00DFC 2"));
}

TEST_F(RecordsWindowTest, WithoutFieldsPerRecordOneUnnamedColumn) {
    // Three empty lines and no header: one column, named "Field 1".
    ASSERT_NE(open("\r\n\r\n\r\n   1.0\r\n   2.5\r\n"), nullptr);
    EXPECT_EQ(window_->model()->rowCount(), 2);
    EXPECT_EQ(window_->model()->columnCount(), 1);
    EXPECT_EQ(window_->model()->headerData(0, Qt::Horizontal).toString(), "Field 1");
}

TEST_F(RecordsWindowTest, AnIncompleteLastRecordShowsEmptyCells) {
    // The last record has one of its two values, so its second cell holds no data rather than an
    // empty string.
    ASSERT_NE(open("T\r\nU\r\nNUMBER OF RECORDS: 1\r\nFIELDS PER RECORD: 2\r\n\r\n A B\r\n C D\r\n"
                   "\r\n 1 2\r\n 3\r\n"),
              nullptr);
    EXPECT_EQ(window_->model()->index(1, 0).data().toString(), "3");
    EXPECT_FALSE(window_->model()->index(1, 1).data().isValid());
}

TEST_F(RecordsWindowTest, ChartPlotsTheCheckedFieldsAgainstTheRecordNumber) {
    ASSERT_NE(open(kWorkedExample), nullptr);
    RecordsChartView* view = window_->chart();
    const QList<QCheckBox*>& boxes = window_->fieldBoxes();
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_EQ(boxes[1]->text(), "RH PCT");
    // At first, the first field with numbers.
    EXPECT_TRUE(boxes[0]->isChecked());
    ASSERT_EQ(view->chart()->series().size(), 1);
    EXPECT_EQ(pointsOf(view->chart()->series()[0]), (QList<QPointF>{{1, 21.46}, {2, -3.5}}));
    boxes[2]->setChecked(true);
    const QList<QAbstractSeries*> series = view->chart()->series();
    ASSERT_EQ(series.size(), 2);
    EXPECT_EQ(series[1]->name(), "WD DEG");
    // The asterisks are no number: a gap, not a zero.
    EXPECT_EQ(pointsOf(series[1]), (QList<QPointF>{{1, 270}}));
    EXPECT_EQ(view->axisX()->titleText(), "Record");
    EXPECT_EQ(view->axisY()->titleText(), "TEMP DEG C, WD DEG");
    EXPECT_TRUE(view->chart()->legend()->isVisible());
    EXPECT_EQ(view->chart()->legend()->markers().size(), 2);
    // All the data in view.
    EXPECT_LE(view->axisY()->min(), -3.5);
    EXPECT_GE(view->axisY()->max(), 270);
    boxes[0]->setChecked(false);
    boxes[2]->setChecked(false);
    EXPECT_TRUE(view->chart()->series().isEmpty());
    EXPECT_EQ(view->axisY()->titleText(), "Value");
}

TEST_F(RecordsWindowTest, FieldsWithoutNumbersCannotBePlotted) {
    ASSERT_NE(open("T\r\nU\r\nNUMBER OF RECORDS: 2\r\nFIELDS PER RECORD: 2\r\n\r\n A B\r\n C D\r\n"
                   "\r\n *  1\r\n *  2\r\n"),
              nullptr);
    // A field made only of asterisks has nothing to plot, so its box is disabled; the first field
    // with numbers is the one checked at the start.
    EXPECT_FALSE(window_->fieldBoxes()[0]->isEnabled());
    EXPECT_TRUE(window_->fieldBoxes()[1]->isChecked());
}

TEST_F(RecordsWindowTest, WheelZoomsAboutThePointerAndDraggingPans) {
    ASSERT_NE(open(kWorkedExample), nullptr);
    RecordsChartView* view = shownChart();
    QValueAxis* x = view->axisX();
    const double width = x->max() - x->min(), middle = (x->max() + x->min()) / 2;
    const QPoint center = plotCenter(view);

    // An angle delta of 120 is one notch forward. It must shrink the x range by 1.25 and, with the
    // pointer at the centre, keep the middle where it was; a width of 1 becomes 0.8.
    QWheelEvent wheel(center, view->viewport()->mapToGlobal(center), {}, {0, 120}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    EXPECT_NEAR(x->max() - x->min(), width / 1.25, width * 1e-3);
    EXPECT_NEAR((x->max() + x->min()) / 2, middle, width * 1e-2);

    const double zoomed = x->max() - x->min(), left = x->min();
    const QPoint to = center + QPoint(40, 0);
    // Press, move 40 px right, release. The `button` argument is the button that changed, so it is
    // NoButton on the move, while `buttons` is the set still held.
    for (auto [type, at, buttons] : {std::tuple{QEvent::MouseButtonPress, center, Qt::RightButton},
                                     std::tuple{QEvent::MouseMove, to, Qt::RightButton},
                                     std::tuple{QEvent::MouseButtonRelease, to, Qt::NoButton}}) {
        QMouseEvent event(type, at, view->viewport()->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::RightButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
    }
    // 40 px as a share of the plot width, times the visible range, gives the shift in record
    // units. Dragging right moves the view left, so min drops by that amount and the width stays
    // the same.
    const double moved = 40 / view->chart()->plotArea().width() * zoomed;
    EXPECT_NEAR(x->min(), left - moved, zoomed * 1e-2);
    EXPECT_NEAR(x->max() - x->min(), zoomed, zoomed * 1e-6);

    // Reset returns x to the record span, 1 to 2.
    view->resetView();
    EXPECT_EQ(x->min(), 1);
    EXPECT_EQ(x->max(), 2);
}

TEST_F(RecordsWindowTest, LeftDragZoomsToTheRectangle) {
    ASSERT_NE(open(kWorkedExample), nullptr);
    RecordsChartView* view = shownChart();
    QValueAxis* x = view->axisX();
    const QRectF area = view->chart()->plotArea();
    // Starts a quarter of the plot width in and 10 px down, then drags another quarter. On the
    // initial range 1 to 2 this selects 1.25 to 1.5.
    const QPoint from = view->mapFromScene(view->chart()->mapToScene(area.topLeft())) +
                        QPoint(int(area.width() / 4), 10);
    const QPoint to = from + QPoint(int(area.width() / 4), 60);
    for (auto [type, at, buttons] : {std::tuple{QEvent::MouseButtonPress, from, Qt::LeftButton},
                                     std::tuple{QEvent::MouseMove, to, Qt::LeftButton},
                                     std::tuple{QEvent::MouseButtonRelease, to, Qt::NoButton}}) {
        QMouseEvent event(type, at, view->viewport()->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
    }
    EXPECT_NEAR(x->min(), 1.25, 0.05);
    EXPECT_NEAR(x->max(), 1.5, 0.05);
}

TEST_F(RecordsWindowTest, SavesTheChartAsPngOrSvg) {
    ASSERT_NE(open(kWorkedExample), nullptr);
    shownChart();
    // The dialog answers arrive in order. The PNG path has no extension, so ".png" is expected to
    // be added; the SVG one is recognised despite its upper-case extension.
    const QString png = home_.path("chart"), svg = home_.path("chart.SVG");
    ui_->files = {png, svg};
    window_->saveChart();
    window_->saveChart();
    ASSERT_EQ(ui_->fileRequests.size(), 2u);
    EXPECT_EQ(ui_->fileRequests[0].filters,
              (QStringList{"PNG Image (*.png)", "SVG Image (*.svg)"}));
    EXPECT_TRUE(ui_->fileRequests[0].confirmOverwrite);
    const QImage image(png + ".png");
    // The PNG is expected to have the chart view's own size.
    EXPECT_EQ(image.size(), window_->chart()->size());
    QFile file(svg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("<svg"));
    EXPECT_TRUE(text.contains("TEMP DEG C"));
    EXPECT_TRUE(ui_->messages.empty());
}

TEST_F(RecordsWindowTest, ExportsTheCsv) {
    ASSERT_NE(open(kWorkedExample), nullptr);
    const QString csv = home_.path("records.csv");
    ui_->files = {csv};
    window_->exportCsv();
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The CSV header joins the label rows with a space, asterisks become an empty field, and lines
    // end in CRLF.
    EXPECT_EQ(file.readAll(), "TEMP DEG C,RH PCT,WD DEG\r\n21.46,55.0,270\r\n-3.50,100.0,\r\n");
    // The dialog starts in the opened file's folder; home_.path("") ends in a separator, which
    // chopped(1) drops.
    EXPECT_EQ(ui_->fileRequests.back().initialDirectory, home_.path("").chopped(1));
}

TEST_F(RecordsWindowTest, WriteFailuresAreTold) {
    ASSERT_NE(open(kWorkedExample), nullptr);
    // Both targets lie in a folder that does not exist, so each write fails and each failure must
    // give one message, in call order.
    ui_->files = {home_.path("missing/records.csv"), home_.path("missing/chart.png")};
    window_->exportCsv();
    window_->saveChart();
    ASSERT_EQ(ui_->messages.size(), 2u);
    EXPECT_TRUE(ui_->messages[0].text.startsWith("Could not write the CSV file"));
    EXPECT_TRUE(ui_->messages[1].text.startsWith("Could not write the chart"));
}

TEST_F(RecordsWindowTest, AStationArchiveCsvOpensAndItsFieldsPlot) {
    // The Record column restarts at 1 on the third row. Even so, the points below use 1, 2 and 3,
    // so the x values come from row position, not from that column.
    const QString path = write(
        "Time,Record,TEMP DEG C,RH PCT\r\n"
        "2026-12-12T14:15:00Z,1,21.46,55.0\r\n"
        "2026-12-12T14:15:00Z,2,-3.50,100.0\r\n"
        "2026-12-12T15:15:00Z,1,20.00,\r\n",
        "records.csv");
    ASSERT_NE(openPath(path), nullptr)
        << (ui_->messages.empty() ? "" : ui_->messages[0].text.toStdString());
    EXPECT_EQ(window_->model()->rowCount(), 3);
    ASSERT_EQ(window_->fieldBoxes().size(), 4);
    for (QCheckBox* box : window_->fieldBoxes()) {
        // Leaves only the third box checked, the one for TEMP DEG C.
        box->setChecked(box == window_->fieldBoxes()[2]);
    }
    const QList<QAbstractSeries*> series = window_->chart()->chart()->series();
    ASSERT_EQ(series.size(), 1);
    EXPECT_EQ(pointsOf(series[0]), (QList<QPointF>{{1, 21.46}, {2, -3.5}, {3, 20.0}}));

    // A CSV that is not one says where, as a text file does.
    EXPECT_EQ(openPath(write("A,B\r\n1,2,3\r\n", "bad.csv")), nullptr);
    ASSERT_FALSE(ui_->messages.empty());
    EXPECT_EQ(ui_->messages.back().text,
              "bad.csv is not a records file.\r\n"
              "line 2: expected at most 2 fields, as the header has");
}

TEST_F(RecordsWindowTest, AFileThatIsNotARecordsFileIsRefusedWithTheLine) {
    EXPECT_EQ(open("Dear diary,\r\ntoday\r\nnothing happened.\r\n"), nullptr);
    ASSERT_EQ(ui_->messages.size(), 1u);
    // The message is the file name, a CRLF, then the parser's line and expectation.
    EXPECT_EQ(ui_->messages[0].text,
              "records.txt is not a records file.\r\n"
              "line 3: expected \"NUMBER OF RECORDS: \" and a count");
    // A path that does not exist gives a different message, not the "not a records file" one.
    EXPECT_EQ(openPath(home_.path("absent.txt")), nullptr);
    EXPECT_TRUE(ui_->messages.back().text.startsWith("Could not open"));
}

}  // namespace
}  // namespace ventaro::testing

int main(int argc, char** argv) {
    return ventaro::testing::runWindowedTests(argc, argv, false);
}

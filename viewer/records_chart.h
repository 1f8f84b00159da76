// The records chart: chosen fields as lines against the record number.
//
// How it works: one line series per chosen column, a point per record whose cell holds a number
// (asterisks and empty cells leave a gap in the data, not a zero). Both axes are value axes;
// zooming and panning are ZoomChartView's, and a double click shows all the data again. The
// chart draws every point it is given on each repaint, which takes seconds for a million
// records, so each series is given only what the view can show: the points in the visible
// range, and where there are more of them than a few per pixel, the lowest and the highest of
// each run of points. The full points stay here and the series is refilled whenever the
// horizontal range changes.
//
// Relies on: the points of a column rising in x (the record number).
#pragma once

#include "viewer/records_sheet.h"

#include "viewer/zoom_chart_view.h"

#include <QLineSeries>
#include <QList>
#include <QValueAxis>

#include <memory>

namespace ventaro {

class RecordsChartView : public ZoomChartView {
    Q_OBJECT
  public:
    explicit RecordsChartView(std::shared_ptr<const RecordsSheet> sheet, QWidget* parent = nullptr);

    // Replaces the plotted columns and shows all their data.
    void plot(const QList<int>& columns);
    const QList<int>& plotted() const { return plotted_; }
    void resetView() override;

    QValueAxis* axisX() const { return axisX_; }
    // Every point of the plotted columns, in the order of plotted().
    QList<QPointF> allPoints(int index) const { return lines_.at(size_t(index)).points; }

  private:
    struct Line {
        QList<QPointF> points;
        QLineSeries* series;
    };
    // Hands each series what the visible range shows.
    void thinToView();

    std::shared_ptr<const RecordsSheet> sheet_;
    QValueAxis* axisX_;
    QList<int> plotted_;
    std::vector<Line> lines_;
};

// The points of `points` (rising in x) between low and high, with one more on each side so
// that the line runs to the edges; where more than 2 * runs remain, the lowest and highest
// point of each of `runs` equal runs, in their order.
QList<QPointF> thinnedPoints(const QList<QPointF>& points, double low, double high, int runs);

}  // namespace ventaro

/*
 * Draws the live plot's series as line series against a date-time horizontal axis and a shared
 * value axis, whose title lists every series name. show() replaces each series' points in one
 * step. While following_ is set, it first sets the horizontal range to the bounds it is given and
 * fits the value range to the points inside them. Otherwise it leaves the ranges where the user
 * put them. resetView() and userMovedView() switch following_ and emit viewChanged, so the owner
 * supplies points for the new view.
 */
#include "viewer/live_plot_chart.h"

#include "viewer/live_plot_store.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ventaro {

namespace {

constexpr double kMargin = 0.05;  // around the data, of its height

}  // namespace

LivePlotChartView::LivePlotChartView(QWidget* parent)
    : ZoomChartView(new QDateTimeAxis, parent),
      axisX_(static_cast<QDateTimeAxis*>(horizontalAxis())) {
    axisX_->setTitleText(tr("Time of arrival"));
    axisX_->setFormat(QStringLiteral("hh:mm:ss"));
    axisX_->setTickCount(7);
    // Thinned lines redrawn several times a second: smoothing costs more than it shows.
    setRenderHint(QPainter::Antialiasing, false);
    updateTitle();
}

void LivePlotChartView::setSeriesNames(const QStringList& names) {
    // removeAllSeries deletes the chart's series, so series_ is emptied at once rather than left
    // pointing at them.
    chart()->removeAllSeries();
    series_.clear();
    for (const QString& name : names) {
        auto* series = new QLineSeries;
        series->setName(name);
        chart()->addSeries(series);
        series->attachAxis(axisX_);
        series->attachAxis(axisY());
        series_ << series;
    }
    updateTitle();
}

void LivePlotChartView::renameSeries(int index, const QString& name) {
    if (index >= 0 && index < series_.size()) {
        series_[index]->setName(name);
        updateTitle();
    }
}

void LivePlotChartView::updateTitle() {
    QStringList names;
    for (const QLineSeries* series : series_) {
        names << series->name();
    }
    axisY()->setTitleText(names.isEmpty() ? tr("Value") : names.join(QStringLiteral(", ")));
}

void LivePlotChartView::show(const std::vector<std::vector<PlotPoint>>& points, double xLow,
                             double xHigh) {
    if (following_) {
        // Each range change re-strokes the path of every series, which is most of a redraw's
        // cost: change the ranges while the series are empty, then fill each once.
        for (QLineSeries* series : series_) {
            series->clear();
        }
        setRangeX(xLow, xHigh);
        fitValues(points, xLow, xHigh);
    }
    // Stops at the shorter of the two lists: a series without a matching point list keeps its old
    // points, or stays empty after the clear above.
    for (int i = 0; i < series_.size() && size_t(i) < points.size(); ++i) {
        QList<QPointF> list;
        list.reserve(qsizetype(points[size_t(i)].size()));
        for (const PlotPoint& p : points[size_t(i)]) {
            list.append(QPointF(p.x, p.y));
        }
        series_[i]->replace(list);
    }
}

void LivePlotChartView::fitValues(const std::vector<std::vector<PlotPoint>>& points, double xLow,
                                  double xHigh) {
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const auto& series : points) {
        for (const PlotPoint& p : series) {
            if (p.x >= xLow && p.x <= xHigh) {
                low = std::min(low, p.y);
                high = std::max(high, p.y);
            }
        }
    }
    // No point fell inside the range, so low is still infinity above high; the axis then shows 0
    // to 1.
    if (low > high) {
        low = 0;
        high = 1;
    }
    // Values 10 to 20 give a margin of 0.5 and a range of 9.5 to 20.5. A flat 50 gives max(1, 5) =
    // 5, so 45 to 55. A flat 0 gives -1 to 1.
    const double margin = high > low ? (high - low) * kMargin : std::max(1.0, std::abs(low) / 10);
    axisY()->setRange(low - margin, high + margin);
    axisY()->applyNiceNumbers();
}

void LivePlotChartView::resetView() {
    following_ = true;
    emit viewChanged();
}

void LivePlotChartView::userMovedView() {
    following_ = false;
    emit viewChanged();
}

}  // namespace ventaro

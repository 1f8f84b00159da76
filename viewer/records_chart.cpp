/*
 * Builds one line series per chosen column of the shared sheet and keeps each column's full points
 * beside its series in lines_. plot() replaces the series and calls resetView(), which sets both
 * ranges and refills every series through thinToView(). After that, each change of the horizontal
 * range, from zooming or panning, reaches thinToView() through the rangeChanged connection, so a
 * series holds at most 2 * kRuns points.
 */
#include "viewer/records_chart.h"

#include "viewer/records_model.h"

#include <QLineSeries>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ventaro {

namespace {

constexpr double kMargin = 0.05;  // around the data, of its height
// Runs per series: two points each is still more than a wide chart has pixels.
constexpr int kRuns = 2000;

QList<QPointF> pointsOf(const RecordsSheet& sheet, int column) {
    QList<QPointF> points;
    points.reserve(qsizetype(sheet.rows.size()));
    for (size_t r = 0; r < sheet.rows.size(); ++r) {
        if (const auto value = sheet.rows.value(r, size_t(column))) {
            points.append(QPointF(double(r + 1), *value));
        }
    }
    return points;
}

}  // namespace

QList<QPointF> thinnedPoints(const QList<QPointF>& points, double low, double high, int runs) {
    const auto byX = [](const QPointF& p, double x) { return p.x() < x; };
    // first is the first point at or past low and last the first at or past high; widening each by
    // one keeps the points just outside the view. Example: with points at x = 1..10 and a view of
    // 3.5 to 6.5, the result runs from x = 3 to x = 7.
    auto first = std::lower_bound(points.begin(), points.end(), low, byX);
    auto last = std::lower_bound(first, points.end(), high, byX);
    first = first == points.begin() ? first : first - 1;
    last = last == points.end() ? last : last + 1;
    const auto count = qsizetype(last - first);
    if (count <= 2 * qsizetype(runs)) {
        return QList<QPointF>(first, last);
    }
    QList<QPointF> thinned;
    thinned.reserve(2 * runs);
    for (int run = 0; run < runs; ++run) {
        // count is over 2 * runs, so every slice holds at least two points: count 5001 and runs
        // 2000 gives slices of 2 or 3. Comparing the iterators puts the two extremes in their x
        // order.
        const auto begin = first + count * run / runs, end = first + count * (run + 1) / runs;
        const auto [lowest, highest] = std::minmax_element(
            begin, end, [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); });
        thinned.append(lowest < highest ? *lowest : *highest);
        thinned.append(lowest < highest ? *highest : *lowest);
    }
    return thinned;
}

RecordsChartView::RecordsChartView(std::shared_ptr<const RecordsSheet> sheet, QWidget* parent)
    : ZoomChartView(new QValueAxis, parent),
      sheet_(std::move(sheet)),
      axisX_(static_cast<QValueAxis*>(horizontalAxis())) {
    axisX_->setTitleText(tr("Record"));
    axisX_->setLabelFormat(QStringLiteral("%.0f"));
    connect(axisX_, &QValueAxis::rangeChanged, this, &RecordsChartView::thinToView);
    plot({});
}

void RecordsChartView::plot(const QList<int>& columns) {
    chart()->removeAllSeries();
    lines_.clear();
    plotted_ = columns;
    QStringList names;
    for (int column : columns) {
        auto* series = new QLineSeries;
        series->setName(columnTitle(sheet_->layout, column));
        lines_.push_back({pointsOf(*sheet_, column), series});
        chart()->addSeries(series);
        series->attachAxis(axisX_);
        series->attachAxis(axisY());
        names << series->name();
    }
    axisY()->setTitleText(names.isEmpty() ? tr("Value") : names.join(QStringLiteral(", ")));
    resetView();
}

void RecordsChartView::resetView() {
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const Line& line : lines_) {
        for (const QPointF& p : line.points) {
            low = std::min(low, p.y());
            high = std::max(high, p.y());
        }
    }
    if (low > high) {
        low = 0;
        high = 1;
    }
    // A flat set has no height to take 5% of, so it gets a tenth of its size, at least 1: all
    // values 50 show from 45 to 55, and all 0 from -1 to 1.
    const double margin = high > low ? (high - low) * kMargin : std::max(1.0, std::abs(low) / 10);
    // At least 2, so that a sheet of zero or one rows still gives the axis a width of one record.
    axisX_->setRange(1, std::max<double>(2, double(sheet_->rows.size())));
    axisY()->setRange(low - margin, high + margin);
    axisY()->applyNiceNumbers();
    thinToView();  // the same range as before does not say it changed
}

void RecordsChartView::thinToView() {
    for (const Line& line : lines_) {
        line.series->replace(thinnedPoints(line.points, axisX_->min(), axisX_->max(), kRuns));
    }
}

}  // namespace ventaro

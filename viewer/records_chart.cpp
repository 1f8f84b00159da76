#include "viewer/records_chart.h"

#include "viewer/records_model.h"

#include <QLineSeries>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ventaro {

namespace {

constexpr double kMargin = 0.05;  // around the data, of its height

QLineSeries* seriesOf(const RecordsSheet& sheet, int column) {
    QList<QPointF> points;
    points.reserve(qsizetype(sheet.rows.size()));
    for (size_t r = 0; r < sheet.rows.size(); ++r) {
        if (const auto value = sheet.rows.value(r, size_t(column))) {
            points.append(QPointF(double(r + 1), *value));
        }
    }
    auto* series = new QLineSeries;
    series->setName(columnTitle(sheet.layout, column));
    series->replace(points);
    return series;
}

}  // namespace

RecordsChartView::RecordsChartView(std::shared_ptr<const RecordsSheet> sheet, QWidget* parent)
    : ZoomChartView(new QValueAxis, parent),
      sheet_(std::move(sheet)),
      axisX_(static_cast<QValueAxis*>(horizontalAxis())) {
    axisX_->setTitleText(tr("Record"));
    axisX_->setLabelFormat(QStringLiteral("%.0f"));
    plot({});
}

void RecordsChartView::plot(const QList<int>& columns) {
    chart()->removeAllSeries();
    plotted_ = columns;
    QStringList names;
    for (int column : columns) {
        QLineSeries* series = seriesOf(*sheet_, column);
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
    for (QAbstractSeries* s : chart()->series()) {
        for (const QPointF& p : static_cast<QLineSeries*>(s)->points()) {
            low = std::min(low, p.y());
            high = std::max(high, p.y());
        }
    }
    if (low > high) {
        low = 0;
        high = 1;
    }
    const double margin = high > low ? (high - low) * kMargin : std::max(1.0, std::abs(low) / 10);
    axisX_->setRange(1, std::max<double>(2, double(sheet_->rows.size())));
    axisY()->setRange(low - margin, high + margin);
    axisY()->applyNiceNumbers();
}

}  // namespace ventaro

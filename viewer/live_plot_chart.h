// The live plot's chart: received numbers against their time of arrival.
//
// How it works: the window hands in already thinned points per series and, while the view
// follows the data, the ranges to show. Zooming or panning (ZoomChartView's) stops the
// following: the ranges stay where the user put them and the window fills them with points
// from then on; resetView() (a double click, Reset Zoom) follows the data again. Either way
// viewChanged() asks the window for points fitting the new ranges.
//
// Relies on: series x values in milliseconds since the epoch, as the date-time axis wants.
#pragma once

#include "viewer/zoom_chart_view.h"

#include <QDateTimeAxis>
#include <QLineSeries>
#include <QList>
#include <QStringList>

#include <vector>

namespace ventaro {

struct PlotPoint;

class LivePlotChartView : public ZoomChartView {
    Q_OBJECT
  public:
    explicit LivePlotChartView(QWidget* parent = nullptr);

    QDateTimeAxis* axisX() const { return axisX_; }
    // One series per name, in order, replacing the ones there were.
    void setSeriesNames(const QStringList& names);
    void renameSeries(int index, const QString& name);
    const QList<QLineSeries*>& lineSeries() const { return series_; }
    // Points per series, and when following, ranges fitting them between xLow and xHigh.
    void show(const std::vector<std::vector<PlotPoint>>& points, double xLow, double xHigh);
    std::pair<double, double> visibleX() const { return rangeX(); }
    bool following() const { return following_; }
    void resetView() override;

  signals:
    void viewChanged();

  protected:
    void userMovedView() override;

  private:
    void fitValues(const std::vector<std::vector<PlotPoint>>& points, double xLow, double xHigh);
    void updateTitle();

    QDateTimeAxis* axisX_;
    QList<QLineSeries*> series_;
    bool following_ = true;
};

}  // namespace ventaro

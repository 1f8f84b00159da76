// The records chart: chosen fields as lines against the record number.
//
// How it works: one line series per chosen column, a point per record whose cell holds a number
// (asterisks and empty cells leave a gap in the data, not a zero). Both axes are value axes;
// zooming and panning are ZoomChartView's, and a double click shows all the data again.
//
// Relies on: the shared table outliving nothing it hands out (series copy their points).
#pragma once

#include "viewer/records_sheet.h"

#include "viewer/zoom_chart_view.h"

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

  private:
    std::shared_ptr<const RecordsSheet> sheet_;
    QValueAxis* axisX_;
    QList<int> plotted_;
};

}  // namespace ventaro

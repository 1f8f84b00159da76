// A chart view the user zooms and pans with the mouse, and that saves itself as an image.
//
// How it works: the view makes the chart with the given horizontal axis (a value axis or a
// date-time axis) and a value axis for the values, and sets their ranges itself: zooming and
// panning compute new ranges from the plot area's pixels, so they work the same with any
// series or none. The wheel zooms about the pointer, a left-button drag zooms to the dragged
// rectangle, a right- or middle-button drag pans, and a double click calls resetView(). After
// each of those moves, userMovedView() tells the subclass the user now owns the ranges.
//
// Relies on: a date-time axis counting milliseconds since the epoch, as its series do.
#pragma once

#include <QAbstractAxis>
#include <QChartView>
#include <QValueAxis>

#include <optional>
#include <utility>

namespace ventaro {

class ZoomChartView : public QChartView {
    Q_OBJECT
  public:
    // Takes the axis; it becomes the chart's.
    explicit ZoomChartView(QAbstractAxis* axisX, QWidget* parent = nullptr);

    virtual void resetView() = 0;
    enum class ImageFormat { Png, Svg };
    // Written beside the file and put in its place only when whole; on failure nothing is left
    // behind and *error holds the system's reason.
    bool saveImage(const QString& path, ImageFormat format, QString* error);
    QValueAxis* axisY() const { return axisY_; }

  protected:
    virtual void userMovedView() {}
    QAbstractAxis* horizontalAxis() const { return axisX_; }
    std::pair<double, double> rangeX() const;
    void setRangeX(double low, double high);

    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    bool drawImage(QIODevice& device, ImageFormat format);
    // Ranges scaled by `factor` about the value under a point of the view.
    void zoomAt(QPointF viewPoint, double factor);
    void panBy(QPointF pixels);
    QPointF chartPoint(QPointF viewPoint) const;

    QAbstractAxis* axisX_;
    QValueAxis* axisY_;
    std::optional<QPointF> panFrom_;
};

}  // namespace ventaro

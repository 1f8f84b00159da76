/*
 * A QChartView with a left value axis and an x axis supplied by the caller, which is either a
 * value axis or a date-time axis. The wheel zooms about the cursor, a left-button rubber band
 * zooms to an area, a right or middle drag pans, and a double-click calls resetView. rangeX and
 * setRangeX let zoom and pan work in doubles for both kinds of x axis, with date-times as
 * milliseconds since the epoch. Each change the user makes to the view calls userMovedView. Images
 * are drawn in memory first, then written through plat::OutputFile.
 */
#include "viewer/zoom_chart_view.h"

#include "platform/file_names.h"
#include "platform/output_file.h"

#include <QBuffer>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgGenerator>
#include <QWheelEvent>

#include <cmath>

namespace ventaro {

namespace {

constexpr double kWheelStep = 1.25;  // one notch of the wheel

}  // namespace

ZoomChartView::ZoomChartView(QAbstractAxis* axisX, QWidget* parent)
    : QChartView(parent), axisX_(axisX), axisY_(new QValueAxis) {
    auto* chart = new QChart;
    chart->legend()->setVisible(true);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->addAxis(axisX_, Qt::AlignBottom);
    chart->addAxis(axisY_, Qt::AlignLeft);
    setChart(chart);  // the view owns it
    setRenderHint(QPainter::Antialiasing);
    setRubberBand(QChartView::RectangleRubberBand);
}

std::pair<double, double> ZoomChartView::rangeX() const {
    // Any axis that is not a QValueAxis is cast to QDateTimeAxis, so axisX must be one of these
    // two.
    if (auto* values = qobject_cast<QValueAxis*>(axisX_)) {
        return {values->min(), values->max()};
    }
    auto* times = static_cast<QDateTimeAxis*>(axisX_);
    return {double(times->min().toMSecsSinceEpoch()), double(times->max().toMSecsSinceEpoch())};
}

void ZoomChartView::setRangeX(double low, double high) {
    if (auto* values = qobject_cast<QValueAxis*>(axisX_)) {
        values->setRange(low, high);
        return;
    }
    static_cast<QDateTimeAxis*>(axisX_)->setRange(
        QDateTime::fromMSecsSinceEpoch(std::llround(low)),
        QDateTime::fromMSecsSinceEpoch(std::llround(high)));
}

QPointF ZoomChartView::chartPoint(QPointF viewPoint) const {
    // Maps view pixels to scene, then to chart coordinates; toPoint rounds to whole pixels.
    return chart()->mapFromScene(mapToScene(viewPoint.toPoint()));
}

// Keeps the value under the cursor fixed. For example, on a range of 0 to 100 with the cursor at
// fx = 0.25 (value 25), a factor of 0.8 gives 25 - 25*0.8 = 5 and 25 + 75*0.8 = 85. A point
// outside the plot area zooms about its centre.
void ZoomChartView::zoomAt(QPointF viewPoint, double factor) {
    const QRectF area = chart()->plotArea();
    if (area.isEmpty()) {
        return;
    }
    QPointF at = chartPoint(viewPoint);
    if (!area.contains(at)) {
        at = area.center();
    }
    const double fx = (at.x() - area.left()) / area.width();
    // Measured from the bottom, because screen y grows downward while the axis grows upward.
    const double fy = (area.bottom() - at.y()) / area.height();
    auto scaled = [factor](double low, double high, double f) {
        const double value = low + f * (high - low);
        return std::pair{value - (value - low) * factor, value + (high - value) * factor};
    };
    const auto [xLow, xHigh] = rangeX();
    const auto x = scaled(xLow, xHigh, fx);
    const auto y = scaled(axisY_->min(), axisY_->max(), fy);
    setRangeX(x.first, x.second);
    axisY_->setRange(y.first, y.second);
}

void ZoomChartView::panBy(QPointF pixels) {
    const QRectF area = chart()->plotArea();
    if (area.isEmpty()) {
        return;
    }
    const auto [xLow, xHigh] = rangeX();
    // For example, a drag to the right by a quarter of the plot width moves 0..100 to -25..75. dy
    // keeps the sign of the drag because screen y is reversed.
    const double dx = -pixels.x() / area.width() * (xHigh - xLow);
    const double dy = pixels.y() / area.height() * (axisY_->max() - axisY_->min());
    setRangeX(xLow + dx, xHigh + dx);
    axisY_->setRange(axisY_->min() + dy, axisY_->max() + dy);
}

void ZoomChartView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        return QChartView::wheelEvent(event);
    }
    // Wheel forward zooms in: the ranges shrink.
    zoomAt(event->position(), std::pow(kWheelStep, -delta / 120.0));
    event->accept();
    userMovedView();
}

void ZoomChartView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
        // Setting panFrom_ marks a drag in progress. Each move pans by the distance since the last
        // move.
        panFrom_ = event->position();
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void ZoomChartView::mouseMoveEvent(QMouseEvent* event) {
    if (panFrom_) {
        panBy(event->position() - *panFrom_);
        panFrom_ = event->position();
        event->accept();
        userMovedView();
        return;
    }
    QChartView::mouseMoveEvent(event);
}

void ZoomChartView::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing some other button during a pan goes to the base class, and the pan continues.
    if (panFrom_ && (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton)) {
        panFrom_.reset();
        unsetCursor();
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
    // The rubber band zooms on the release of the left button.
    if (event->button() == Qt::LeftButton) {
        userMovedView();
    }
}

void ZoomChartView::mouseDoubleClickEvent(QMouseEvent* event) {
    resetView();
    event->accept();
}

bool ZoomChartView::drawImage(QIODevice& device, ImageFormat format) {
    if (format == ImageFormat::Png) {
        // PNG captures the widget as it is shown. SVG renders the view at the widget's size, and
        // the result is whether painting ended cleanly.
        return grab().save(&device, "PNG");
    }
    QSvgGenerator svg;
    svg.setOutputDevice(&device);
    svg.setSize(size());
    svg.setViewBox(rect());
    svg.setTitle(axisY_->titleText());
    QPainter painter;
    if (!painter.begin(&svg)) {
        return false;
    }
    render(&painter);
    return painter.end();
}

// `error` must not be null. It gets a message only when false is returned, and a failed file is
// discarded rather than left half written.
bool ZoomChartView::saveImage(const QString& path, ImageFormat format, QString* error) {
    // Drawn in memory first: neither image writer tells a failed write from a failed drawing,
    // and the file's own write and commit give the system's reason.
    QBuffer image;
    if (!image.open(QIODevice::WriteOnly) || !drawImage(image, format)) {
        *error = tr("the image could not be drawn");
        return false;
    }
    plat::OutputFile file;
    if (!file.open(plat::pathBytes(path).toStdString()) ||
        !file.write(std::string_view(image.data().constData(), size_t(image.size()))) ||
        !file.commit()) {
        *error = QString::fromLocal8Bit(file.error().c_str());
        file.discard();
        return false;
    }
    return true;
}

}  // namespace ventaro

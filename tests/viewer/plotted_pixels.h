// Whether a chart view shows a line series where its points fall: a chart that draws nothing, or
// draws the series somewhere else, has none of the series' pen colour there.
#pragma once

#include <QChartView>
#include <QColor>
#include <QGraphicsItem>
#include <QImage>
#include <QXYSeries>

#include <algorithm>
#include <cstdlib>

namespace ventaro::testing {

// An item and everything under it is visible.
inline bool allShown(QGraphicsItem* item) {
    const QList<QGraphicsItem*> children = item->childItems();
    return item->isVisible() && std::all_of(children.begin(), children.end(), allShown);
}

inline bool nearColour(QColor a, QColor b) {
    constexpr int kSlack = 48;  // anti-aliasing blends the pen's edge into what is behind it
    return std::abs(a.red() - b.red()) <= kSlack && std::abs(a.green() - b.green()) <= kSlack &&
           std::abs(a.blue() - b.blue()) <= kSlack;
}

// The pen's colour within a few pixels of the view position at.
inline bool penNear(const QImage& image, QPoint at, QColor pen) {
    const qreal ratio = image.devicePixelRatio();
    const QPoint centre(qRound(at.x() * ratio), qRound(at.y() * ratio));
    const int reach = qRound(3 * ratio);
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            const QPoint p = centre + QPoint(dx, dy);
            if (image.valid(p) && nearColour(image.pixelColor(p), pen)) {
                return true;
            }
        }
    }
    return false;
}

// Samples points across the series, maps each through the chart to its pixel in a grab of the
// view and looks for the pen there. Returns how many of the samples showed it; samples is how
// many were taken.
inline int pointsShowingThePen(QChartView* view, QXYSeries* series, int* samples) {
    const QImage image = view->grab().toImage();
    const QList<QPointF> points = series->points();
    const QColor pen = series->pen().color();
    constexpr int kSamples = 5;
    *samples = points.isEmpty() ? 0 : kSamples;
    int shown = 0;
    for (int k = 0; k < *samples; ++k) {
        const QPointF value = points[(2 * k + 1) * points.size() / (2 * kSamples)];
        const QPointF inChart = view->chart()->mapToPosition(value, series);
        const QPoint inViewport = view->mapFromScene(view->chart()->mapToScene(inChart));
        const QPoint inView = view->viewport()->mapTo(view, inViewport);
        shown += penNear(image, inView, pen) ? 1 : 0;
    }
    return shown;
}

}  // namespace ventaro::testing

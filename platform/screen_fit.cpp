#include "platform/screen_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace ventaro::plat {

namespace {

// How far point is from rect (0 inside it), by the longer of the two axes'
// distances: enough to pick the nearest screen.
int distanceTo(const QRect& rect, QPoint point) {
    const int dx = std::max({rect.left() - point.x(), 0, point.x() - rect.right()});
    const int dy = std::max({rect.top() - point.y(), 0, point.y() - rect.bottom()});
    return std::max(dx, dy);
}

}  // namespace

QRect fitIntoArea(const QRect& outer, const QRect& area) {
    if (area.isEmpty()) {
        return outer;
    }
    const int width = std::min(outer.width(), area.width());
    const int height = std::min(outer.height(), area.height());
    const int left = std::clamp(outer.left(), area.left(), area.left() + area.width() - width);
    const int top = std::clamp(outer.top(), area.top(), area.top() + area.height() - height);
    return {left, top, width, height};
}

QRect availableAreaFor(const QRect& outer) {
    const QPoint centre = outer.center();
    QScreen* best = QGuiApplication::screenAt(centre);
    if (!best) {
        int nearest = std::numeric_limits<int>::max();
        for (QScreen* screen : QGuiApplication::screens()) {
            const int distance = distanceTo(screen->geometry(), centre);
            if (distance < nearest) {
                nearest = distance;
                best = screen;
            }
        }
    }
    return best ? best->availableGeometry() : QRect();
}

namespace {

void fitFrame(QWidget& window) {
    const QRect outer = window.frameGeometry();
    const QRect fitted = fitIntoArea(outer, availableAreaFor(outer));
    if (fitted == outer) {
        return;
    }
    // The frame's share stays the same; only the client area gives way.
    const QSize frame = outer.size() - window.size();
    window.move(fitted.topLeft());  // a window's position is its frame's
    window.resize(window.size().boundedTo(fitted.size() - frame));
}

// The frame around a window is known only once the window manager has put
// it there, after the window is shown: fits the window again then, once.
// Later moves are the user's, and left alone.
class FrameWatch : public QObject {
  public:
    explicit FrameWatch(QWidget* window) : QObject(window), window_(window) {
        setObjectName(kName);
        window->installEventFilter(this);
    }
    static constexpr QLatin1String kName{"ventaro-frame-watch"};

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) {
            return false;
        }
        switch (event->type()) {
            case QEvent::Show:
                // A window manager that adds no frame never says so.
                QTimer::singleShot(kFrameWaitMs, this, [this] { done(); });
                look();
                break;
            case QEvent::Move:
            case QEvent::Resize:
                look();
                break;
            case QEvent::Hide:
                done();
                break;
            default:
                break;
        }
        return false;
    }

  private:
    static constexpr int kFrameWaitMs = 2000;

    void look() {
        if (!window_->isVisible() || window_->frameGeometry() == window_->geometry()) {
            return;  // no frame yet
        }
        done();
        fitFrame(*window_);
    }
    void done() {
        window_->removeEventFilter(this);
        deleteLater();
    }

    QWidget* window_;
};

}  // namespace

void fitOnScreen(QWidget& window) {
    fitFrame(window);
    // Not a Q_OBJECT: found by its name.
    if (!window.findChild<QObject*>(FrameWatch::kName, Qt::FindDirectChildrenOnly)) {
        new FrameWatch(&window);
    }
}

}  // namespace ventaro::plat

#include "app/steady_scroll_bar.h"

#include <QStyle>
#include <QStyleOptionSlider>

namespace ventaro {

SteadyScrollBar::SteadyScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {
    later_.setSingleShot(true);
    connect(&later_, &QTimer::timeout, this, [this] {
        if (!known_ || look() != shown_) {
            showChange(SliderValueChange);
        }
    });
}

SteadyScrollBar::Look SteadyScrollBar::look() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle =
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    // The arrows at an end are drawn disabled.
    return {handle, value() == minimum(), value() == maximum()};
}

void SteadyScrollBar::sliderChange(SliderChange change) {
    if (change != SliderRangeChange && change != SliderValueChange) {
        QScrollBar::sliderChange(change);
        return;
    }
    // A repaint already waiting shows this change too; working out the handle's place
    // for each piece of text cost more than the repaints saved.
    if (streaming_ && !isSliderDown() && later_.isActive()) {
        return;
    }
    if (known_ && look() == shown_) {
        return;
    }
    const qint64 since = sinceShown_.isValid() ? sinceShown_.elapsed() : kStreamingRepaintMs;
    if (streaming_ && !isSliderDown() && since < kStreamingRepaintMs) {
        if (!later_.isActive()) {
            later_.start(int(kStreamingRepaintMs - since));
        }
        return;
    }
    showChange(change);
}

void SteadyScrollBar::showChange(SliderChange change) {
    later_.stop();
    shown_ = look();
    known_ = true;
    sinceShown_.start();
    QScrollBar::sliderChange(change);
}

}  // namespace ventaro

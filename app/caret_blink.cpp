/*
 * Stops the caret blinking after a quiet spell by setting the application's flash time to 0 when a
 * single-shot timer fires. It restores the flash time read at construction on the next key,
 * button, input-method or wheel event, or on destruction. An application-wide event filter
 * restarts the timer on each such input, so a pause needs a full quiet interval.
 */
#include "app/caret_blink.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

namespace ventaro {

CaretBlinkPause::CaretBlinkPause(std::chrono::milliseconds after, QObject* parent)
    : QObject(parent), flashTime_(QGuiApplication::styleHints()->cursorFlashTime()) {
    timer_.setSingleShot(true);
    timer_.setInterval(after);
    connect(&timer_, &QTimer::timeout, this, [this] { pause(); });
    QCoreApplication::instance()->installEventFilter(this);
    timer_.start();
}

CaretBlinkPause::~CaretBlinkPause() {
    resume();
}

bool CaretBlinkPause::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::InputMethod:
        case QEvent::Wheel:
            resume();
            timer_.start();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

void CaretBlinkPause::pause() {
    // A flash time of 0 or less already means no blinking, so nothing is paused and resume has
    // nothing to restore.
    if (!paused_ && flashTime_ > 0) {
        paused_ = true;
        QGuiApplication::styleHints()->setCursorFlashTime(0);
    }
}

void CaretBlinkPause::resume() {
    if (paused_) {
        paused_ = false;
        QGuiApplication::styleHints()->setCursorFlashTime(flashTime_);
    }
}

}  // namespace ventaro

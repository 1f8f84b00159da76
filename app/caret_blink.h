// The text caret blinks for a while after the user last typed or clicked, then stays on, as
// the GNOME desktop does by default (10 s). A window left open on a quiet line then does no
// work at all, where a blinking caret repaints it twice a second for as long as it is open.
//
// The flash time is the application's (Qt has no per-widget one): it is put back when input
// comes, and when this object goes.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace ventaro {

class CaretBlinkPause : public QObject {
  public:
    explicit CaretBlinkPause(std::chrono::milliseconds after, QObject* parent = nullptr);
    ~CaretBlinkPause() override;
    CaretBlinkPause(const CaretBlinkPause&) = delete;
    CaretBlinkPause& operator=(const CaretBlinkPause&) = delete;

    bool paused() const { return paused_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void pause();
    void resume();

    QTimer timer_;
    int flashTime_;
    bool paused_ = false;
};

}  // namespace ventaro

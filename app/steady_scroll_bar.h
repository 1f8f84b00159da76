// A scroll bar that repaints only when what it shows changes, and, while text
// streams in, at most a few times a second.
//
// A busy terminal moves its range and value on every piece of text, and a
// scroll bar repaints on each move: with the desktop style's gradients that
// was most of the terminal's work. A change the user makes (dragging, the
// wheel, the keys) still shows at once.
#pragma once

#include <QElapsedTimer>
#include <QRect>
#include <QScrollBar>
#include <QTimer>

namespace ventaro {

class SteadyScrollBar : public QScrollBar {
  public:
    static constexpr int kStreamingRepaintMs = 250;

    SteadyScrollBar(Qt::Orientation orientation, QWidget* parent);

    // While set, changes from the program (not from the user) repaint at most every
    // kStreamingRepaintMs; the last of them is always shown.
    void setStreaming(bool streaming) { streaming_ = streaming; }

  protected:
    void sliderChange(SliderChange change) override;

  private:
    struct Look {
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Look&) const = default;
    };
    Look look() const;
    void showChange(SliderChange change);

    Look shown_;
    bool known_ = false;
    bool streaming_ = false;
    QTimer later_;
    QElapsedTimer sinceShown_;
};

}  // namespace ventaro

/*
 * Builds a status bar of three framed label panels and two hidden notes. The first two panels have
 * fixed widths, which setPanelText refits to each new text through fitPanelTo and widthFor. The
 * last panel stretches over the rest of the bar. The log and publish notes show only while their
 * text is non-empty, and every panel text change is announced through panelChanged.
 */
#include "app/status_bar.h"

#include <QLabel>

#include <algorithm>

namespace ventaro {

StatusBar::StatusBar(QWidget* parent) : QStatusBar(parent) {
    setSizeGripEnabled(true);
    // Minimum widths in pixels, in panel order.
    const int widths[] = {50, 80, 50};
    for (size_t i = 0; i < panels_.size(); ++i) {
        auto* label = new QLabel(this);
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setMinimumWidth(widths[i]);
        label->setTextFormat(Qt::PlainText);
        if (i + 1 < panels_.size()) {
            label->setFixedWidth(widths[i]);
        }
        // Only the last panel gets stretch factor 1, so it takes what the others leave.
        addWidget(label, i + 1 == panels_.size() ? 1 : 0);
        panels_[i] = label;
    }
    // Permanent widgets line up in the order they are added, so the log note ends up rightmost.
    for (QLabel** note : {&publishNote_, &logNote_}) {
        *note = new QLabel(this);
        (*note)->setFrameShape(QFrame::Panel);
        (*note)->setFrameShadow(QFrame::Sunken);
        (*note)->setTextFormat(Qt::PlainText);
        addPermanentWidget(*note);
        (*note)->hide();
    }
}

void StatusBar::setLogNote(const QString& text, const QString& toolTip) {
    logNote_->setText(text);
    logNote_->setToolTip(toolTip);
    logNote_->setVisible(!text.isEmpty());
}

QString StatusBar::logNote() const {
    return logNote_->text();
}

void StatusBar::setPublishNote(const QString& text, const QString& toolTip) {
    publishNote_->setText(text);
    publishNote_->setToolTip(toolTip);
    publishNote_->setVisible(!text.isEmpty());
}

QString StatusBar::publishNote() const {
    return publishNote_->text();
}

int StatusBar::widthFor(const QLabel* label, const QString& text) const {
    const QMargins margins = label->contentsMargins();
    return label->fontMetrics().horizontalAdvance(text) + margins.left() + margins.right() +
           2 * label->frameWidth() + 2 * label->margin() + 4;
}

void StatusBar::fitPanelTo(int panel, const QStringList& texts) {
    if (panel < 0 || size_t(panel) + 1 >= panels_.size()) {
        return;  // the last panel takes the rest of the bar anyway
    }
    QLabel* label = panels_[size_t(panel)];
    // Never below the constructor width: on panel 0, a 70 px text gives 70, and a 30 px text gives
    // 50.
    int width = label->minimumWidth();
    for (const QString& text : texts) {
        width = std::max(width, widthFor(label, text));
    }
    label->setFixedWidth(width);
}

void StatusBar::setPanelText(int panel, const QString& text) {
    if (panel >= 0 && size_t(panel) < panels_.size()) {
        fitPanelTo(panel, {text});
        panels_[size_t(panel)]->setText(text);
        // Paints at once instead of at the next event-loop pass.
        panels_[size_t(panel)]->repaint();
        emit panelChanged(panel, text);
    }
}

QString StatusBar::panelText(int panel) const {
    if (panel >= 0 && size_t(panel) < panels_.size()) {
        return panels_[size_t(panel)]->text();
    }
    return {};
}

}  // namespace ventaro

// Three panels: the port name (50 px, or wide enough for the longest text it
// is to show), the line settings (80 px) and the progress of whatever
// transfer runs, to the right edge; and, while a session log is written or
// the session is published, a note of each at the right.
#pragma once

#include <QStatusBar>

#include <array>

class QLabel;

namespace ventaro {

class StatusBar : public QStatusBar {
    Q_OBJECT
  public:
    explicit StatusBar(QWidget* parent);
    // A fixed panel takes the width of the widest of texts; one that would
    // still be cut widens when its text is set.
    void fitPanelTo(int panel, const QStringList& texts);
    void setPanelText(int panel, const QString& text);
    QString panelText(int panel) const;
    // At the right, while a session log is written; empty hides it.
    void setLogNote(const QString& text, const QString& toolTip);
    QString logNote() const;
    // Beside it, while the session is published; empty hides it.
    void setPublishNote(const QString& text, const QString& toolTip);
    QString publishNote() const;

  signals:
    void panelChanged(int panel, const QString& text);

  private:
    int widthFor(const QLabel* label, const QString& text) const;

    std::array<QLabel*, 3> panels_{};
    QLabel* logNote_ = nullptr;
    QLabel* publishNote_ = nullptr;
};

}  // namespace ventaro

// Three panels: the port name (50 px), the line settings (80 px) and the
// progress of whatever transfer runs, to the right edge.
#pragma once

#include <QStatusBar>

#include <array>

class QLabel;

namespace ventaro {

class StatusBar : public QStatusBar {
    Q_OBJECT
  public:
    explicit StatusBar(QWidget* parent);
    void setPanelText(int panel, const QString& text);
    QString panelText(int panel) const;

  signals:
    void panelChanged(int panel, const QString& text);

  private:
    std::array<QLabel*, 3> panels_{};
};

}  // namespace ventaro

// What the Records window and the Live Plot share below their charts: the row
// of buttons, and Save Chart and Export CSV with their dialogs and messages.
#pragma once

#include "platform/ui_services.h"
#include "viewer/zoom_chart_view.h"

#include <QString>

#include <functional>
#include <string>

class QPushButton;
class QScrollArea;
class QWidget;

namespace ventaro {

struct ChartButtons {
    QWidget* row;
    QPushButton* reset;
    QPushButton* save;
    QPushButton* csv;
};

// The mouse hint at the left, Reset Zoom, Save Chart... and Export CSV... at the right.
ChartButtons makeChartButtons(const QString& hint);

// content in a frameless area that scrolls once the window is smaller than it
// (a small screen), so the row of buttons below it stays in sight.
QScrollArea* scrollable(QWidget* content);

// Asks for a PNG or SVG name (starting in folder) and saves the chart there; a
// failure is told. Returns the name chosen, empty when cancelled.
QString saveChartAs(ZoomChartView& chart, plat::UiServices& ui, const QString& folder);

// Asks for a CSV name and writes makeCsv()'s text there whole or not at all; a
// failure is told. Returns the name chosen, empty when cancelled.
QString exportCsvAs(plat::UiServices& ui, const QString& folder,
                    const std::function<std::string()>& makeCsv);

}  // namespace ventaro

// The Live Plot window: the numbers in received lines, plotted as they arrive.
//
// How it works: takeBytes() only hands the bytes to the store (live_plot_store.h), which cuts
// them into lines, finds their numbers and keeps the rows; it draws nothing, so it stays cheap
// however fast lines come. A timer, kRedrawMs apart (5 times a second), brings the window up to
// date: the column list when the count of columns changed, the counts of lines, and the chart when
// rows came or the view moved. Drawing asks the store for at most two points per pixel column per
// series, so the cost of a redraw follows the chart's width, not the rows held.
//
// The rolling window (last minute, 10 minutes, hour, or all) is the store's span: rows older
// than it are dropped. "All" is still bounded by the store's byte budget (48 MiB; about 1.1
// million rows of 4 columns), oldest rows dropped first.
//
// Pause keeps collecting (and counting) but stops following: the chart keeps showing what had
// arrived when it was pressed, and zoom, pan, Reset Zoom and Save Chart work on that. Export
// CSV writes everything held, including rows that came while paused. Resume draws them.
//
// The column count comes from the first line with numbers, or from the Columns box (which
// clears what is held). Column names default to the first row's "NAME=" prefixes, else
// "Column N"; a name the user typed is kept until the window closes.
//
// The window is top-level, owned by the window that opened it, and deletes itself when closed.
// Dialogs and messages go through the desktop services, which tests script.
//
// Relies on: a QApplication; the caller calling takeBytes() on the GUI thread.
#pragma once

#include "platform/ui_services.h"
#include "viewer/live_plot_chart.h"
#include "viewer/live_plot_store.h"

#include <QDateTime>
#include <QList>
#include <QWidget>

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTimer;

namespace ventaro {

class LivePlotWindow : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kRedrawMs = 200;

    LivePlotWindow(plat::UiServices& ui, QWidget* parent);

    // Received bytes, in any chunking; arrival is when they came (local time with its offset
    // goes into the CSV as it is).
    void takeBytes(std::span<const uint8_t> bytes, const QDateTime& arrival);

    void setPaused(bool paused);
    bool paused() const { return paused_; }
    void clear();
    void saveChart();
    void exportCsv();
    // What the timer does; tests call it rather than wait.
    void refresh();

    const LivePlotStore& store() const { return store_; }
    LivePlotChartView* chart() const { return chart_; }
    QComboBox* spanBox() const { return spanBox_; }
    QSpinBox* columnsBox() const { return columnsBox_; }
    QPushButton* pauseButton() const { return pauseButton_; }
    // One box and one name per column, in column order.
    const QList<QCheckBox*>& columnBoxes() const { return columnBoxes_; }
    const QList<QLineEdit*>& nameEdits() const { return nameEdits_; }
    QString countsText() const;
    // The column names as the chart and the CSV use them.
    QStringList columnNames() const;

  private:
    QWidget* buildTopRow();
    QWidget* buildButtons();
    void rebuildColumns();
    void applyPrefixNames();
    void plotChecked();
    void redraw();
    void spanChosen(int index);

    plat::UiServices& ui_;
    LivePlotStore store_;
    LivePlotChartView* chart_;
    QComboBox* spanBox_ = nullptr;
    QSpinBox* columnsBox_ = nullptr;
    QPushButton* pauseButton_ = nullptr;
    QLabel* counts_ = nullptr;
    QScrollArea* columnsArea_ = nullptr;
    QTimer* timer_;
    QList<QCheckBox*> columnBoxes_;
    QList<QLineEdit*> nameEdits_;
    // Per column index, across rebuilds: what the user typed (empty: the default) and ticked.
    QStringList typedNames_;
    QList<bool> checked_;
    std::vector<int> plotted_;
    bool prefixNamesShown_ = false;
    bool paused_ = false;
    int64_t pausedAt_ = std::numeric_limits<int64_t>::max();
    bool viewDirty_ = true;
    uint64_t drawnGeneration_ = 0;
    QString lastDirectory_;
};

}  // namespace ventaro

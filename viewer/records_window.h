// The Records window: a records text file as a table and a chart.
//
// How it works: the file is read and parsed once into a shared table; the table view, the
// chart and the CSV export all read that one table. The window is a top-level window owned by
// the window that opened it and shown without blocking, so the terminal stays usable beside
// it; it deletes itself when closed. File dialogs and messages go through the desktop services
// (platform/ui_services.h), which tests script.
//
// Relies on: a QApplication; the parser in records_text.h for everything about the format.
#pragma once

#include "device/record_retrieval.h"
#include "platform/ui_services.h"
#include "viewer/records_chart.h"
#include "viewer/records_model.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QTableView;

namespace ventaro {

class RecordsWindow : public QWidget {
    Q_OBJECT
  public:
    RecordsWindow(const QString& path, std::shared_ptr<const RecordsTable> table,
                  plat::UiServices& ui, QWidget* parent);

    const QString& path() const { return path_; }
    RecordsModel* model() const { return model_; }
    QTableView* table() const { return table_; }
    RecordsChartView* chart() const { return chart_; }
    // One box per column, in column order: checked columns are plotted.
    const QList<QCheckBox*>& fieldBoxes() const { return fieldBoxes_; }

    void saveChart();
    void exportCsv();

  private:
    QWidget* buildSummary(const RecordsTable& table);
    QWidget* buildFields(const RecordsTable& table);
    QWidget* buildButtons();
    void plotChecked();

    plat::UiServices& ui_;
    QString path_;
    std::shared_ptr<const RecordsTable> records_;
    RecordsModel* model_;
    QTableView* table_;
    RecordsChartView* chart_;
    QList<QCheckBox*> fieldBoxes_;
};

// Reads a records text file into a new Records window; on failure tells the user why and
// returns nullptr.
RecordsWindow* openRecordsWindow(const QString& path, plat::UiServices& ui, QWidget* parent);
// View > Records Viewer...: asks for a file, starting where `dialog` would, then opens it.
// The window, or nullptr when none was opened.
RecordsWindow* askAndOpenRecordsWindow(QWidget* parent, plat::UiServices& ui,
                                       plat::FileRequest dialog);
// After Get Records: the window on the new file, when the download wrote any records.
RecordsWindow* showDownloadedRecords(const DownloadResult& result, QWidget* parent,
                                     plat::UiServices& ui);

}  // namespace ventaro

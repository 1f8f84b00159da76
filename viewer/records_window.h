// The Records window: a records text file as a table and a chart.
//
// How it works: the window opens at once with a progress bar and a Cancel button while a
// RecordsLoader reads and parses the file on its own thread; a file that cannot be read or is
// not a records file is told and the window closes. Once read, the records are one shared,
// compact sheet that the table view, the chart and the CSV export all read. The window is a
// top-level window owned by the window that opened it and shown without blocking, so the
// terminal stays usable beside it; it deletes itself when closed, and with it the sheet, and
// then hands the freed memory back to the system. File dialogs and messages go through the
// desktop services (platform/ui_services.h), which tests script.
//
// Relies on: a QApplication; the parsers in records_text.h and records_csv_reader.h for
// everything about the formats.
#pragma once

#include "device/record_retrieval.h"
#include "platform/ui_services.h"
#include "viewer/records_chart.h"
#include "viewer/records_loader.h"
#include "viewer/records_model.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace ventaro {

class RecordsWindow : public QWidget {
    Q_OBJECT
  public:
    // Starts reading the file that `file` holds open.
    RecordsWindow(const QString& path, RecordsFileHandle file, plat::UiServices& ui,
                  QWidget* parent);
    ~RecordsWindow() override;
    RecordsWindow(const RecordsWindow&) = delete;
    RecordsWindow& operator=(const RecordsWindow&) = delete;

    const QString& path() const { return path_; }
    bool isLoaded() const { return records_ != nullptr; }
    // While loading; null once loaded.
    QProgressBar* progressBar() const { return progress_; }
    QPushButton* cancelButton() const { return cancel_; }
    // Null until loaded.
    RecordsModel* model() const { return model_; }
    QTableView* table() const { return table_; }
    RecordsChartView* chart() const { return chart_; }
    // One box per column, in column order: checked columns are plotted.
    const QList<QCheckBox*>& fieldBoxes() const { return fieldBoxes_; }

    void saveChart();
    void exportCsv();

  signals:
    // The records are shown.
    void loaded();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QWidget* buildLoading();
    void loadingEnded();
    void showRecords(std::shared_ptr<const RecordsSheet> sheet);
    QWidget* buildSummary(const RecordsSheet& sheet);
    QWidget* buildFields(const RecordsSheet& sheet);
    QWidget* buildButtons();
    void plotChecked();

    plat::UiServices& ui_;
    QString path_;
    QPointer<RecordsLoader> loader_;  // while loading
    QWidget* loading_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::shared_ptr<const RecordsSheet> records_;
    RecordsModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    RecordsChartView* chart_ = nullptr;
    QList<QCheckBox*> fieldBoxes_;
};

// A new Records window reading a records text file or CSV; nullptr, and the user told why, when
// the path is no regular file that can be opened. A file that turns out not to be a records
// file is told later, and its window closes.
RecordsWindow* openRecordsWindow(const QString& path, plat::UiServices& ui, QWidget* parent);
// View > Records Viewer...: asks for a file, starting where `dialog` would, then opens it.
// The window, or nullptr when none was opened.
RecordsWindow* askAndOpenRecordsWindow(QWidget* parent, plat::UiServices& ui,
                                       plat::FileRequest dialog);
// After Get Records: the window on the new file, when the download wrote any records.
RecordsWindow* showDownloadedRecords(const DownloadResult& result, QWidget* parent,
                                     plat::UiServices& ui);

}  // namespace ventaro

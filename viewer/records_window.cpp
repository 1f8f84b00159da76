/*
 * Builds and runs the Records window. The constructor shows a progress box and starts a
 * RecordsLoader thread. When that thread finishes, loadingEnded takes the sheet and either reports
 * the failure and closes, or passes the sheet to showRecords. showRecords replaces the progress
 * box with a table, a column checklist and a chart that all read the one shared sheet, then plots
 * the checked columns. Closing cancels a loader that is still running. The free functions at the
 * end open a given file, ask the user for one, or open the file a download wrote.
 */
#include "viewer/records_window.h"

#include "platform/screen_fit.h"

#include "serial/codepage.h"
#include "viewer/chart_files.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <malloc.h>

namespace ventaro {

namespace {

QLabel* textLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// `rows` is the number of rows the sheet holds, not the count the header states, so a file cut
// short shows fewer lines than its NUMBER OF RECORDS. For example, a CSV with 3 columns and 1 row
// reads "CSV file: 3 columns, 1 record". The header line is not translated, so it keeps the file's
// own header words.
QString counts(const RecordsTable& table, size_t rows) {
    const auto lines = qsizetype(rows);
    const QString read = lines == 1 ? RecordsWindow::tr("1 record line in the file")
                                    : RecordsWindow::tr("%1 record lines in the file").arg(lines);
    if (table.fromCsv) {
        const QString columns = table.columns() == 1
                                    ? RecordsWindow::tr("1 column")
                                    : RecordsWindow::tr("%1 columns").arg(table.columns());
        const QString records =
            lines == 1 ? RecordsWindow::tr("1 record") : RecordsWindow::tr("%1 records").arg(lines);
        return RecordsWindow::tr("CSV file: %1, %2").arg(columns, records);
    }
    if (!table.hasHeader) {
        return RecordsWindow::tr("No header: the download had no fields per record.    %1")
            .arg(read);
    }
    return QStringLiteral("NUMBER OF RECORDS: %1    FIELDS PER RECORD: %2    %3")
        .arg(table.numberOfRecords)
        .arg(table.fieldsPerRecord)
        .arg(read);
}

}  // namespace

RecordsWindow::RecordsWindow(const QString& path, RecordsFileHandle file, plat::UiServices& ui,
                             QWidget* parent)
    : QWidget(parent, Qt::Window),
      ui_(ui),
      path_(path),
      loader_(new RecordsLoader(path, std::move(file))) {
    // Closing deletes the window, and the sheet goes with it, so a pointer returned by
    // openRecordsWindow is only good until the user closes the window.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Records - %1").arg(QFileInfo(path).fileName()));
    auto* layout = new QVBoxLayout(this);
    // This must run before the connection to progressed below, because it is what creates
    // progress_.
    loading_ = buildLoading();
    layout->addWidget(loading_, 0, Qt::AlignCenter);
    resize(1000, 740);
    // First take the result, then let the loader go: it was made for this one file.
    connect(loader_, &QThread::finished, this, &RecordsWindow::loadingEnded);
    // loader_ is a QPointer, so it turns null by itself once deleteLater has run, and the window
    // never holds a dangling loader.
    connect(loader_, &QThread::finished, loader_, &QObject::deleteLater);
    connect(loader_, &RecordsLoader::progressed, progress_, &QProgressBar::setValue);
    // Started only after every connection exists, so a thread that finishes at once still reaches
    // loadingEnded.
    loader_->start();
}

RecordsWindow::~RecordsWindow() {
    // loader_ is non-null only while loading is still under way; loadingEnded clears it.
    if (loader_) {
        loader_->cancel();  // it stops soon and deletes itself
    }
    // The records go with the members and the children, after this body; the allocator keeps
    // what the many rows and cells freed unless asked to give it back.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { malloc_trim(0); });
}

QWidget* RecordsWindow::buildLoading() {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(new QLabel(tr("Reading %1...").arg(QFileInfo(path_).fileName())));
    progress_ = new QProgressBar;
    // The loader's progressed values are shown on a 0 to 100 scale.
    progress_->setRange(0, 100);
    progress_->setMinimumWidth(360);
    layout->addWidget(progress_);
    cancel_ = new QPushButton(tr("Cancel"));
    // Cancel only closes the window: closeEvent cancels the loader, and delete-on-close then
    // removes the window.
    connect(cancel_, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    return box;
}

void RecordsWindow::closeEvent(QCloseEvent* event) {
    // Closing can come from the title bar as well as from Cancel, so the loader is stopped here,
    // before destruction. Accepting the event lets delete-on-close proceed.
    if (loader_) {
        loader_->cancel();
    }
    event->accept();
}

void RecordsWindow::loadingEnded() {
    // A call that comes when loader_ is already null does nothing.
    if (!loader_) {
        return;
    }
    std::shared_ptr<const RecordsSheet> sheet = loader_->takeSheet();
    const QString failure = loader_->failure();
    // Clearing loader_ marks loading as over, so closeEvent and the destructor no longer cancel
    // it. The deleteLater connection still frees the loader object.
    loader_ = nullptr;
    if (!sheet) {
        // With no sheet and an empty failure text, the window closes without a message box.
        if (!failure.isEmpty()) {
            ui_.messageBox(failure, false);
        }
        close();
        return;
    }
    showRecords(std::move(sheet));
    emit loaded();
}

void RecordsWindow::showRecords(std::shared_ptr<const RecordsSheet> sheet) {
    // Deleting the loading box also deletes its progress bar and button, so all three pointers are
    // cleared together. progressBar() and cancelButton() then return null.
    delete loading_;
    loading_ = nullptr;
    progress_ = nullptr;
    cancel_ = nullptr;
    records_ = std::move(sheet);
    // The model is owned by the window. The table and chart get their parents when they are added
    // to the layouts below. records_, the model and the chart all share the same sheet.
    model_ = new RecordsModel(records_, this);
    table_ = new QTableView;
    chart_ = new RecordsChartView(records_);
    table_->setModel(model_);
    table_->setAlternatingRowColors(true);
    // Each row is one text line high plus 6 pixels.
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setMinimumSectionSize(
        table_->fontMetrics().horizontalAdvance(QStringLiteral("-0000.00")));
    table_->resizeColumnsToContents();

    auto* bottom = new QWidget;
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    // buildFields fills fieldBoxes_ here, before plotChecked runs at the end.
    bottomLayout->addWidget(buildFields(*records_));
    bottomLayout->addWidget(chart_, 1);

    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(table_);
    split->addWidget(bottom);
    split->setSizes({300, 400});

    auto* records = new QWidget;
    auto* recordsLayout = new QVBoxLayout(records);
    recordsLayout->setContentsMargins(0, 0, 0, 0);
    recordsLayout->addWidget(buildSummary(*records_));
    recordsLayout->addWidget(split, 1);

    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scrollable(records), 1);
    layout->addWidget(buildButtons());
    this->layout()->addWidget(content);
    // Shown and laid out now, not on the next pass of the event loop: whoever hears loaded()
    // finds the window as the user will see it.
    content->show();
    this->layout()->activate();
    // The records may have asked for more room than the screen has.
    plat::fitOnScreen(*this);
    // Plots the first numeric column, which buildFields checked.
    plotChecked();
}

QWidget* RecordsWindow::buildSummary(const RecordsSheet& sheet) {
    const RecordsTable& table = sheet.layout;
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    if (table.hasHeader) {
        QLabel* title = textLabel(fromWindows1252(table.title1), box);
        QFont bold = title->font();
        bold.setBold(true);
        bold.setPointSizeF(bold.pointSizeF() * 1.2);
        title->setFont(bold);
        layout->addWidget(title);
        layout->addWidget(textLabel(fromWindows1252(table.title2), box));
    }
    layout->addWidget(textLabel(counts(table, sheet.rows.size()), box));
    if (!table.hasLabelRows) {
        layout->addWidget(textLabel(tr("The download ended before its labels."), box));
    }
    for (const std::string& note : table.notes) {
        // Notes are read as UTF-8, while the titles above are decoded from Windows-1252.
        QLabel* label = textLabel(QString::fromStdString(note), box);
        label->setStyleSheet(QStringLiteral("color: #a04000"));
        layout->addWidget(label);
    }
    return box;
}

QWidget* RecordsWindow::buildFields(const RecordsSheet& sheet) {
    auto* list = new QWidget;
    auto* layout = new QVBoxLayout(list);
    layout->addWidget(new QLabel(tr("Plot:")));
    bool first = true;
    for (int c = 0; c < sheet.columns(); ++c) {
        auto* box = new QCheckBox(columnTitle(sheet.layout, c));
        const bool numbers = sheet.numeric[size_t(c)];
        // A column whose sheet.numeric flag is false gets a box the user cannot check.
        box->setEnabled(numbers);
        // Something to look at from the start: the first column that has numbers.
        box->setChecked(numbers && first);
        // `first` stays true until the first numeric column. For example, with numeric flags
        // false, true, true, only column 1 starts checked.
        first = first && !numbers;
        connect(box, &QCheckBox::toggled, this, &RecordsWindow::plotChecked);
        layout->addWidget(box);
        fieldBoxes_ << box;
    }
    layout->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setMinimumWidth(list->sizeHint().width() + 20);
    scroll->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    return scroll;
}

QWidget* RecordsWindow::buildButtons() {
    const ChartButtons buttons = makeChartButtons(
        tr("Wheel: zoom    Drag: zoom to an area    Right-drag: pan    Double-click: all"));
    connect(buttons.reset, &QPushButton::clicked, chart_, &RecordsChartView::resetView);
    connect(buttons.save, &QPushButton::clicked, this, &RecordsWindow::saveChart);
    connect(buttons.csv, &QPushButton::clicked, this, &RecordsWindow::exportCsv);
    return buttons.row;
}

void RecordsWindow::plotChecked() {
    // A box's index in fieldBoxes_ is its column, because buildFields appends the boxes in column
    // order. Each call sends the whole list of checked columns, not just the change.
    QList<int> columns;
    for (int c = 0; c < fieldBoxes_.size(); ++c) {
        if (fieldBoxes_[c]->isChecked()) {
            columns << c;
        }
    }
    chart_->plot(columns);
}

void RecordsWindow::saveChart() {
    // Both the image and the CSV dialogs start in the folder that holds the records file.
    saveChartAs(*chart_, ui_, QFileInfo(path_).absolutePath());
}

void RecordsWindow::exportCsv() {
    // The CSV text comes from the lambda, which exportCsvAs calls. The buttons exist only after
    // loading, so records_ is set by the time the lambda can run.
    exportCsvAs(ui_, QFileInfo(path_).absolutePath(), [this] { return sheetCsv(*records_); });
}

RecordsWindow* openRecordsWindow(const QString& path, plat::UiServices& ui, QWidget* parent) {
    RecordsFileHandle file = openRecordsFile(path);
    // A negative fd means the file was refused; the handle's refusal text says why.
    if (file.fd < 0) {
        ui.messageBox(file.refusal, false);
        return nullptr;
    }
    // A station archive's records.csv, or an exported CSV, opens as well.
    auto* window = new RecordsWindow(path, std::move(file), ui, parent);
    plat::fitOnScreen(*window);
    window->show();
    window->raise();
    return window;
}

RecordsWindow* askAndOpenRecordsWindow(QWidget* parent, plat::UiServices& ui,
                                       plat::FileRequest dialog) {
    // `dialog` is a copy, so these settings do not reach the caller's request.
    dialog.title = RecordsWindow::tr("Open Records File...");
    dialog.mustExist = true;
    dialog.confirmOverwrite = false;
    if (const auto path = ui.openFileName(dialog)) {
        return openRecordsWindow(*path, ui, parent);
    }
    return nullptr;
}

RecordsWindow* showDownloadedRecords(const DownloadResult& result, QWidget* parent,
                                     plat::UiServices& ui) {
    // Only the Done, GaveUp and Incomplete outcomes open a window.
    const bool ended = result.outcome == TransferOutcome::Done ||
                       result.outcome == TransferOutcome::GaveUp ||
                       result.outcome == TransferOutcome::Incomplete;
    // An early end leaves an existing file alone: what came is in the partial file.
    const QString shown = result.partialPath.isEmpty() ? result.path : result.partialPath;
    // For example, an Incomplete download with 5 records and a partial path set opens the partial
    // file.
    if (ended && result.records > 0 && !shown.isEmpty()) {
        return openRecordsWindow(shown, ui, parent);
    }
    return nullptr;
}

}  // namespace ventaro

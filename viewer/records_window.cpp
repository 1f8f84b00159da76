#include "viewer/records_window.h"

#include "platform/output_file.h"

#include "serial/codepage.h"
#include "viewer/chart_files.h"
#include "viewer/records_csv.h"
#include "viewer/records_csv_reader.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace ventaro {

namespace {

QLabel* textLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString counts(const RecordsTable& table) {
    const auto lines = qsizetype(table.rows.size());
    const QString read = lines == 1 ? RecordsWindow::tr("1 record line in the file")
                                    : RecordsWindow::tr("%1 record lines in the file").arg(lines);
    if (!table.hasHeader) {
        return RecordsWindow::tr("No header: the download had no fields per record.    %1")
            .arg(read);
    }
    return QStringLiteral("NUMBER OF RECORDS: %1    FIELDS PER RECORD: %2    %3")
        .arg(table.numberOfRecords)
        .arg(table.fieldsPerRecord)
        .arg(read);
}

bool hasNumbers(const RecordsTable& table, int column) {
    return std::any_of(table.rows.begin(), table.rows.end(), [column](const RecordRow& row) {
        return size_t(column) < row.values.size() && row.values[size_t(column)].has_value();
    });
}

}  // namespace

RecordsWindow::RecordsWindow(const QString& path, std::shared_ptr<const RecordsTable> table,
                             plat::UiServices& ui, QWidget* parent)
    : QWidget(parent, Qt::Window),
      ui_(ui),
      path_(path),
      records_(std::move(table)),
      model_(new RecordsModel(records_, this)),
      table_(new QTableView),
      chart_(new RecordsChartView(records_)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Records - %1").arg(QFileInfo(path).fileName()));
    table_->setModel(model_);
    table_->setAlternatingRowColors(true);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setMinimumSectionSize(
        table_->fontMetrics().horizontalAdvance(QStringLiteral("-0000.00")));
    table_->resizeColumnsToContents();

    auto* bottom = new QWidget;
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->addWidget(buildFields(*records_));
    bottomLayout->addWidget(chart_, 1);

    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(table_);
    split->addWidget(bottom);
    split->setSizes({300, 400});

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(buildSummary(*records_));
    layout->addWidget(split, 1);
    layout->addWidget(buildButtons());
    resize(1000, 740);
    plotChecked();
}

QWidget* RecordsWindow::buildSummary(const RecordsTable& table) {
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
    layout->addWidget(textLabel(counts(table), box));
    if (!table.hasLabelRows) {
        layout->addWidget(textLabel(tr("The download ended before its labels."), box));
    }
    for (const std::string& note : table.notes) {
        QLabel* label = textLabel(QString::fromStdString(note), box);
        label->setStyleSheet(QStringLiteral("color: #a04000"));
        layout->addWidget(label);
    }
    return box;
}

QWidget* RecordsWindow::buildFields(const RecordsTable& table) {
    auto* list = new QWidget;
    auto* layout = new QVBoxLayout(list);
    layout->addWidget(new QLabel(tr("Plot:")));
    bool first = true;
    for (int c = 0; c < table.columns(); ++c) {
        auto* box = new QCheckBox(columnTitle(table, c));
        const bool numbers = hasNumbers(table, c);
        box->setEnabled(numbers);
        // Something to look at from the start: the first column that has numbers.
        box->setChecked(numbers && first);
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
    QList<int> columns;
    for (int c = 0; c < fieldBoxes_.size(); ++c) {
        if (fieldBoxes_[c]->isChecked()) {
            columns << c;
        }
    }
    chart_->plot(columns);
}

void RecordsWindow::saveChart() {
    saveChartAs(*chart_, ui_, QFileInfo(path_).absolutePath());
}

void RecordsWindow::exportCsv() {
    exportCsvAs(ui_, QFileInfo(path_).absolutePath(), [this] { return recordsCsv(*records_); });
}

RecordsWindow* openRecordsWindow(const QString& path, plat::UiServices& ui, QWidget* parent) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ui.messageBox(RecordsWindow::tr("Could not open\r\n%1").arg(path), false);
        return nullptr;
    }
    // A station archive's records.csv, or an exported CSV, opens as well.
    const bool csv = path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    // One byte past the limit is enough for the parser to refuse a larger file.
    const QByteArray bytes = file.read(qint64(csv ? kMaxRecordsCsvSize : kMaxRecordsTextSize) + 1);
    const std::string_view view(bytes.data(), size_t(bytes.size()));
    RecordsTextResult parsed = csv ? parseRecordsCsv(view) : parseRecordsText(view);
    if (!parsed.table) {
        ui.messageBox(
            RecordsWindow::tr("%1 is not a records file.\r\n%2")
                .arg(QFileInfo(path).fileName(), QString::fromStdString(parsed.error.message())),
            false);
        return nullptr;
    }
    auto table = std::make_shared<const RecordsTable>(std::move(*parsed.table));
    auto* window = new RecordsWindow(path, std::move(table), ui, parent);
    window->show();
    window->raise();
    return window;
}

RecordsWindow* askAndOpenRecordsWindow(QWidget* parent, plat::UiServices& ui,
                                       plat::FileRequest dialog) {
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
    const bool ended = result.outcome == TransferOutcome::Done ||
                       result.outcome == TransferOutcome::GaveUp ||
                       result.outcome == TransferOutcome::Incomplete;
    // An early end leaves an existing file alone: what came is in the partial file.
    const QString shown = result.partialPath.isEmpty() ? result.path : result.partialPath;
    if (ended && result.records > 0 && !shown.isEmpty()) {
        return openRecordsWindow(shown, ui, parent);
    }
    return nullptr;
}

}  // namespace ventaro

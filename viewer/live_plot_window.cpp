/*
 * Builds the live plot window: a top row for span, column count, pause, clear and counts; a
 * scrollable list with a check box and name field per column; the chart; and the save and export
 * buttons. Received bytes go straight into store_, and drawing happens only on the timer. On each
 * tick, refresh() rebuilds the column list when the store's column count changed and updates the
 * counts. It redraws when the view is dirty or, unless paused, the store's generation moved.
 * redraw() takes the chart's own range once the user moved it, otherwise one computed from the
 * span, and hands the thinned points to the chart. plotted_ maps each chart series index to a
 * store column.
 */
#include "viewer/live_plot_window.h"

#include "viewer/chart_files.h"

#include "platform/output_file.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ventaro {

namespace {

struct SpanChoice {
    const char* label;
    int64_t msecs;  // 0: all
    int ticks;      // so that the time labels fall on round steps: 10 s, 1 min, 10 min
};

// The step is span / (ticks − 1): 60,000 / 6 is 10 s, 600,000 / 10 is 1 min, and 3,600,000 / 6 is
// 10 min.
constexpr SpanChoice kSpans[] = {
    {QT_TRANSLATE_NOOP("ventaro::LivePlotWindow", "Last minute"), 60'000, 7},
    {QT_TRANSLATE_NOOP("ventaro::LivePlotWindow", "Last 10 minutes"), 600'000, 11},
    {QT_TRANSLATE_NOOP("ventaro::LivePlotWindow", "Last hour"), 3'600'000, 7},
    {QT_TRANSLATE_NOOP("ventaro::LivePlotWindow", "All"), 0, 7}};
// An index into kSpans: "Last 10 minutes".
constexpr int kDefaultSpan = 1;

QString skippedText(const SkippedLines& skipped) {
    QStringList parts;
    if (skipped.withoutNumbers > 0) {
        parts << LivePlotWindow::tr("%1 without numbers").arg(skipped.withoutNumbers);
    }
    if (skipped.otherCount > 0) {
        parts << LivePlotWindow::tr("%1 with another count").arg(skipped.otherCount);
    }
    if (skipped.tooLong > 0) {
        parts << LivePlotWindow::tr("%1 too long").arg(skipped.tooLong);
    }
    // With nothing skipped the label reads "none".
    return parts.isEmpty() ? LivePlotWindow::tr("none") : parts.join(QStringLiteral(", "));
}

}  // namespace

LivePlotWindow::LivePlotWindow(plat::UiServices& ui, QWidget* parent)
    : QWidget(parent, Qt::Window),
      ui_(ui),
      chart_(new LivePlotChartView),
      columnsArea_(new QScrollArea),
      timer_(new QTimer(this)) {
    // The window deletes itself when closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Live Plot"));
    // Runs before buildTopRow creates spanBox_; spanChosen only touches store_ and chart_, which
    // both exist by now.
    spanChosen(kDefaultSpan);
    columnsArea_->setWidgetResizable(true);
    columnsArea_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);

    auto* plot = new QWidget;
    auto* plotLayout = new QVBoxLayout(plot);
    plotLayout->setContentsMargins(0, 0, 0, 0);
    auto* middle = new QHBoxLayout;
    middle->addWidget(columnsArea_);
    middle->addWidget(chart_, 1);
    plotLayout->addWidget(buildTopRow());
    plotLayout->addLayout(middle, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scrollable(plot), 1);
    layout->addWidget(buildButtons());
    resize(1000, 640);

    // A view change only marks the view dirty; the points follow on the next timer tick.
    connect(chart_, &LivePlotChartView::viewChanged, this, [this] { viewDirty_ = true; });
    connect(timer_, &QTimer::timeout, this, &LivePlotWindow::refresh);
    timer_->start(kRedrawMs);
    // Builds the initial "Waiting for a line with numbers" list before the first draw.
    rebuildColumns();
    refresh();
}

QWidget* LivePlotWindow::buildTopRow() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    spanBox_ = new QComboBox;
    for (const SpanChoice& span : kSpans) {
        spanBox_->addItem(tr(span.label));
    }
    spanBox_->setCurrentIndex(kDefaultSpan);
    // The combo box items are added in kSpans order, so the index it passes selects the same
    // entry.
    connect(spanBox_, &QComboBox::currentIndexChanged, this, &LivePlotWindow::spanChosen);
    columnsBox_ = new QSpinBox;
    columnsBox_->setRange(0, int(kMaxLineNumbers));
    columnsBox_->setSpecialValueText(tr("Auto"));
    columnsBox_->setToolTip(
        tr("Auto: as many as the first line with numbers has.\n"
           "Changing it clears what the plot holds."));
    connect(columnsBox_, &QSpinBox::valueChanged, this, [this](int count) {
        // setFixedColumns clears the store, so the next refresh sees a new column count and
        // rebuilds the list.
        store_.setFixedColumns(count);
        viewDirty_ = true;
    });
    pauseButton_ = new QPushButton(tr("&Pause"));
    pauseButton_->setCheckable(true);
    pauseButton_->setToolTip(tr("Keeps collecting; the chart stays as it is until resumed."));
    // setPaused sets this button's check state itself; its guard on an unchanged state ends the
    // resulting toggled call.
    connect(pauseButton_, &QPushButton::toggled, this, &LivePlotWindow::setPaused);
    auto* clearButton = new QPushButton(tr("C&lear"));
    connect(clearButton, &QPushButton::clicked, this, &LivePlotWindow::clear);
    counts_ = new QLabel;
    counts_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    layout->addWidget(new QLabel(tr("Show:")));
    layout->addWidget(spanBox_);
    layout->addSpacing(12);
    layout->addWidget(new QLabel(tr("Columns:")));
    layout->addWidget(columnsBox_);
    layout->addSpacing(12);
    layout->addWidget(pauseButton_);
    layout->addWidget(clearButton);
    layout->addSpacing(12);
    layout->addWidget(counts_, 1);
    return row;
}

QWidget* LivePlotWindow::buildButtons() {
    const ChartButtons buttons = makeChartButtons(
        tr("Wheel: zoom    Drag: zoom to an area    Right-drag: pan    Double-click: follow"));
    // Reset returns the chart to following the data.
    connect(buttons.reset, &QPushButton::clicked, chart_, &LivePlotChartView::resetView);
    connect(buttons.save, &QPushButton::clicked, this, &LivePlotWindow::saveChart);
    connect(buttons.csv, &QPushButton::clicked, this, &LivePlotWindow::exportCsv);
    return buttons.row;
}

void LivePlotWindow::takeBytes(std::span<const uint8_t> bytes, const QDateTime& arrival) {
    // The arrival's UTC milliseconds and local offset travel with the bytes, so every line split
    // from them shares that time.
    store_.addBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                    Arrival{arrival.toMSecsSinceEpoch(), arrival.offsetFromUtc()});
}

QStringList LivePlotWindow::columnNames() const {
    QStringList names;
    const std::vector<std::string>& prefixes = store_.prefixNames();
    for (int c = 0; c < store_.columns(); ++c) {
        // A typed name wins over the line's name= prefix, and both over "Column n".
        if (c < typedNames_.size() && !typedNames_[c].isEmpty()) {
            names << typedNames_[c];
        } else if (size_t(c) < prefixes.size() && !prefixes[size_t(c)].empty()) {
            names << QString::fromStdString(prefixes[size_t(c)]);
        } else {
            names << tr("Column %1").arg(c + 1);
        }
    }
    return names;
}

void LivePlotWindow::rebuildColumns() {
    const int count = store_.columns();
    // typedNames_ and checked_ only grow, so a column's name and check survive a change of count
    // and return for the same index.
    while (typedNames_.size() < count) {
        typedNames_ << QString();
        // Something to look at from the start: the first column.
        checked_ << checked_.isEmpty();
    }
    // The widgets these point to are deleted with the old list when setWidget replaces it below.
    columnBoxes_.clear();
    nameEdits_.clear();
    auto* list = new QWidget;
    auto* grid = new QGridLayout(list);
    grid->addWidget(new QLabel(count > 0 ? tr("Plot:") : tr("Waiting for a line\nwith numbers")), 0,
                    0, 1, 2);
    const QStringList names = columnNames();
    for (int c = 0; c < count; ++c) {
        auto* box = new QCheckBox;
        box->setChecked(checked_[c]);
        auto* edit = new QLineEdit(names[c]);
        edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 10);
        edit->setPlaceholderText(tr("Column %1").arg(c + 1));
        connect(box, &QCheckBox::toggled, this, [this, c](bool on) {
            // checked_ holds at least count entries, so the captured index stays valid for this
            // list.
            checked_[c] = on;
            plotChecked();
        });
        connect(edit, &QLineEdit::textEdited, this, [this, c](const QString& text) {
            typedNames_[c] = text.trimmed();
            // For a column that is not plotted, find returns plotted_.size(), which renameSeries
            // ignores as out of range.
            chart_->renameSeries(
                int(std::find(plotted_.begin(), plotted_.end(), c) - plotted_.begin()),
                columnNames()[c]);
        });
        grid->addWidget(box, c + 1, 0);
        grid->addWidget(edit, c + 1, 1);
        columnBoxes_ << box;
        nameEdits_ << edit;
    }
    grid->setRowStretch(count + 1, 1);
    columnsArea_->setWidget(list);  // deletes the previous list
    // Room for the list, both frames and a vertical scroll bar, so the fields are not covered when
    // the list scrolls.
    columnsArea_->setFixedWidth(list->sizeHint().width() + 2 * columnsArea_->frameWidth() +
                                columnsArea_->verticalScrollBar()->sizeHint().width());
    // Records whether the fields were filled with prefix names; refresh applies them once when
    // they arrive later.
    prefixNamesShown_ = !store_.prefixNames().empty();
    plotChecked();
}

void LivePlotWindow::applyPrefixNames() {
    const QStringList names = columnNames();
    for (int c = 0; c < nameEdits_.size() && c < names.size(); ++c) {
        // Only fields without a typed name take the prefix name.
        if (typedNames_[c].isEmpty()) {
            nameEdits_[c]->setText(names[c]);
        }
    }
    prefixNamesShown_ = true;
    plotChecked();
}

void LivePlotWindow::plotChecked() {
    // Rebuilds plotted_ in column order, and the chart's series with it, so series index k always
    // shows column plotted_[k].
    plotted_.clear();
    QStringList names;
    const QStringList all = columnNames();
    for (int c = 0; c < columnBoxes_.size(); ++c) {
        if (checked_[c]) {
            plotted_.push_back(c);
            names << all[c];
        }
    }
    chart_->setSeriesNames(names);
    viewDirty_ = true;
}

QString LivePlotWindow::countsText() const {
    return tr("Lines plotted: %1    Skipped: %2")
        .arg(store_.plottedLines())
        .arg(skippedText(store_.skipped()));
}

void LivePlotWindow::refresh() {
    // A changed count rebuilds the whole list, which includes any prefix names; otherwise prefix
    // names that arrived since are applied once.
    if (columnBoxes_.size() != store_.columns()) {
        rebuildColumns();
    } else if (!prefixNamesShown_ && !store_.prefixNames().empty()) {
        applyPrefixNames();
    }
    counts_->setText(countsText());
    // While paused, new rows alone do not redraw, but a zoom, pan, reset or column change still
    // does.
    if (viewDirty_ || (!paused_ && store_.generation() != drawnGeneration_)) {
        redraw();
    }
}

void LivePlotWindow::redraw() {
    viewDirty_ = false;
    drawnGeneration_ = store_.generation();
    // While paused, only rows up to pausedAt_ are drawn.
    const int64_t upTo = paused_ ? pausedAt_ : std::numeric_limits<int64_t>::max();
    double low = 0, high = 0;
    if (!chart_->following()) {
        std::tie(low, high) = chart_->visibleX();
    } else if (store_.rows() > 0) {
        const double oldest = double(store_.arrival(0).msecs);
        const double newest = double(std::min(store_.arrival(store_.rows() - 1).msecs, upTo));
        const auto span = double(store_.span());
        // Filling from the left until the span is full, then scrolling. While filling, the
        // left edge sits on a whole tick step so the time labels read round.
        const double step = span / (chart_->axisX()->tickCount() - 1);
        // With span 60,000 and 7 ticks the step is 10,000. An oldest row at 125,000 starts the
        // axis at 120,000 and ends it at 180,000. Once newest passes 180,000, high follows newest
        // and the view scrolls.
        const double start = span > 0 ? std::floor(oldest / step) * step : oldest;
        // "All" shows from the oldest row to the newest, at least one second wide.
        high = span > 0 ? std::max(newest, start + span) : std::max(newest, oldest + 1000);
        low = span > 0 ? high - span : oldest;
    } else {
        // Nothing stored: a span-wide window, or one minute for "All", ending now.
        high = double(QDateTime::currentMSecsSinceEpoch());
        low = high - double(store_.span() > 0 ? store_.span() : 60'000);
    }
    // One bucket per pixel of plot width; at least one before the chart is laid out.
    const int buckets = std::max(1, int(chart_->chart()->plotArea().width()));
    chart_->show(store_.thinnedPoints(plotted_, low, high, buckets, upTo), low, high);
}

void LivePlotWindow::spanChosen(int index) {
    if (index >= 0 && index < int(std::size(kSpans))) {
        // A shorter span drops the rows outside it at once, and the view returns to following.
        store_.setSpan(kSpans[index].msecs);
        chart_->axisX()->setTickCount(kSpans[index].ticks);
        chart_->resetView();
    }
}

void LivePlotWindow::setPaused(bool paused) {
    if (paused == paused_) {
        return;
    }
    paused_ = paused;
    // Pausing fixes the limit at the newest row's time, so rows arriving later are collected but
    // not drawn. Resuming lifts the limit.
    pausedAt_ = paused && store_.rows() > 0 ? store_.arrival(store_.rows() - 1).msecs
                                            : std::numeric_limits<int64_t>::max();
    if (paused && store_.rows() == 0) {
        // Paused with nothing stored: the lowest limit hides every row until resumed.
        pausedAt_ = std::numeric_limits<int64_t>::min();
    }
    // Keeps the button in step when pausing comes from elsewhere than the button.
    pauseButton_->setChecked(paused);
    pauseButton_->setText(paused ? tr("&Resume") : tr("&Pause"));
    viewDirty_ = true;
}

void LivePlotWindow::clear() {
    store_.clear();
    prefixNamesShown_ = false;
    if (paused_) {
        // Cleared while paused: rows arriving before resume stay hidden.
        pausedAt_ = std::numeric_limits<int64_t>::min();
    }
    chart_->resetView();
    // Refreshes at once so the emptied list, counts and chart show without waiting for the timer.
    refresh();
}

void LivePlotWindow::saveChart() {
    const QString path = saveChartAs(*chart_, ui_, lastDirectory_);
    if (!path.isEmpty()) {
        // Only a non-empty path updates the folder that later save and export dialogs start in.
        lastDirectory_ = QFileInfo(path).absolutePath();
    }
}

void LivePlotWindow::exportCsv() {
    // The CSV is built only when exportCsvAs calls this, with the names the fields show at that
    // moment.
    const QString path = exportCsvAs(ui_, lastDirectory_, [this] {
        std::vector<std::string> names;
        for (const QString& name : columnNames()) {
            names.push_back(name.toStdString());
        }
        return store_.csv(names);
    });
    if (!path.isEmpty()) {
        lastDirectory_ = QFileInfo(path).absolutePath();
    }
}

}  // namespace ventaro

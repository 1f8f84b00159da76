/*
 * Builds the strip below a chart and runs its two save commands. makeChartButtons lays out a
 * wrapping hint beside three buttons, and scrollable wraps content so that strip stays in sight.
 * saveChartAs and exportCsvAs both build their dialog through saveRequest, ask the UiServices for
 * a path, write the file, and report a failed write in a message box. Each returns an empty string
 * only when the user cancels; otherwise it returns the chosen path, even after a failed write.
 */
#include "viewer/chart_files.h"

#include "platform/file_names.h"
#include "platform/output_file.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

namespace ventaro {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("ChartFiles", text);
}

// Every save dialog here asks before overwriting a file it sees, so callers need not ask again
// about the names the dialog showed.
plat::FileRequest saveRequest(const QString& title, const QString& folder,
                              const QStringList& filters) {
    plat::FileRequest request;
    request.title = title;
    request.initialDirectory = folder;
    request.filters = filters;
    request.confirmOverwrite = true;
    return request;
}

}  // namespace

ChartButtons makeChartButtons(const QString& hint) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The hint gives way (wrapping) before the buttons do on a narrow screen.
    auto* hintLabel = new QLabel(hint);
    hintLabel->setWordWrap(true);
    // An Ignored horizontal policy lets the label shrink below its text width, and stretch 1 gives
    // it the spare room.
    hintLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(hintLabel, 1);
    ChartButtons buttons{row, new QPushButton(tr("&Reset Zoom")),
                         new QPushButton(tr("&Save Chart...")),
                         new QPushButton(tr("&Export CSV..."))};
    for (QPushButton* button : {buttons.reset, buttons.save, buttons.csv}) {
        layout->addWidget(button);
    }
    return buttons;
}

QScrollArea* scrollable(QWidget* content) {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(content);
    return area;
}

QString saveChartAs(ZoomChartView& chart, plat::UiServices& ui, const QString& folder) {
    const QString svgFilter = tr("SVG Image (*.svg)");
    const auto chosen = ui.saveFileChoice(
        saveRequest(tr("Save Chart"), folder, {tr("PNG Image (*.png)"), svgFilter}));
    if (!chosen) {
        return {};
    }
    QString path = chosen->path;
    // Examples: "plot" with the SVG filter selected becomes plot.svg; "plot.PNG" stays PNG
    // whatever the filter; "data.txt" with the PNG filter becomes data.txt.png.
    const QString suffix = QFileInfo(path).suffix().toLower();
    // A name that says its format keeps it; otherwise the selected filter decides.
    const bool svg = suffix == QStringLiteral("svg") ||
                     (suffix != QStringLiteral("png") && chosen->filter == svgFilter);
    if (suffix != QStringLiteral("png") && suffix != QStringLiteral("svg")) {
        path += svg ? QStringLiteral(".svg") : QStringLiteral(".png");
        // The dialog asked about the name as typed, not this one.
        if (QFileInfo::exists(path) &&
            ui.messageBox(tr("%1 already exists.\r\nReplace it?").arg(path), true) !=
                plat::Answer::Yes) {
            return {};
        }
    }
    QString error;
    const auto format = svg ? ZoomChartView::ImageFormat::Svg : ZoomChartView::ImageFormat::Png;
    if (!chart.saveImage(path, format, &error)) {
        ui.messageBox(tr("Could not write the chart to\r\n%1: %2").arg(path, error), false);
    }
    return path;
}

QString exportCsvAs(plat::UiServices& ui, const QString& folder,
                    const std::function<std::string()>& makeCsv) {
    const auto path = ui.saveFileName(saveRequest(
        tr("Export CSV"), folder, {tr("CSV (*.csv)"), QStringLiteral("All Files (*.*)")}));
    if (!path) {
        return {};
    }
    plat::OutputFile file;
    // The CSV text is built only once open succeeds, and commit runs only after a full write. Any
    // failing step, including a failed open, leads to discard.
    if (!file.open(plat::pathBytes(*path).toStdString()) || !file.write(makeCsv()) ||
        !file.commit()) {
        file.discard();
        ui.messageBox(tr("Could not write the CSV file\r\n%1: %2")
                          .arg(*path, QString::fromLocal8Bit(file.error().c_str())),
                      false);
    }
    return *path;
}

}  // namespace ventaro

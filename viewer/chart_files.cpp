#include "viewer/chart_files.h"

#include "platform/output_file.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace ventaro {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("ChartFiles", text);
}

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
    layout->addWidget(new QLabel(hint));
    layout->addStretch(1);
    ChartButtons buttons{row, new QPushButton(tr("&Reset Zoom")),
                         new QPushButton(tr("&Save Chart...")),
                         new QPushButton(tr("&Export CSV..."))};
    for (QPushButton* button : {buttons.reset, buttons.save, buttons.csv}) {
        layout->addWidget(button);
    }
    return buttons;
}

QString saveChartAs(ZoomChartView& chart, plat::UiServices& ui, const QString& folder) {
    const auto chosen = ui.saveFileName(
        saveRequest(tr("Save Chart"), folder, {tr("PNG Image (*.png)"), tr("SVG Image (*.svg)")}));
    if (!chosen) {
        return {};
    }
    QString path = *chosen;
    if (QFileInfo(path).suffix().isEmpty()) {
        path += QStringLiteral(".png");
    }
    if (!chart.saveImage(path)) {
        ui.messageBox(tr("Could not write the chart to\r\n%1").arg(path), false);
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
    if (!file.open(path->toLocal8Bit().toStdString()) || !file.write(makeCsv()) || !file.commit()) {
        file.abandon();
        ui.messageBox(tr("Could not write the CSV file\r\n%1: %2")
                          .arg(*path, QString::fromLocal8Bit(file.error().c_str())),
                      false);
    }
    return *path;
}

}  // namespace ventaro

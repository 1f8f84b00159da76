// The Live Plot window under a real X server (Xvfb in the test command), written out as a PNG
// for a person to look at: a few hundred lines of two readings, both plotted.
#include "tests/support/app_harness.h"
#include "tests/viewer/plotted_pixels.h"
#include "viewer/live_plot_window.h"

#include <QCheckBox>
#include <QDir>
#include <QGraphicsItem>
#include <QGuiApplication>
#include <QLegend>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace ventaro::testing {
namespace {

void saveScreenshot(QWidget* widget, const QString& name) {
    const QString dir = qEnvironmentVariable("VENTARO_SCREENSHOT_DIR");
    if (dir.isEmpty() || QGuiApplication::platformName() != QStringLiteral("xcb")) {
        return;
    }
    QDir().mkpath(dir);
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

TEST(LivePlotScreens, TwoReadingsOverFiveMinutes) {
    ScriptedUi ui;
    auto* window = new LivePlotWindow(ui, nullptr);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QDateTime start = QDateTime::currentDateTime().addSecs(-300);
    for (int i = 0; i < 300; ++i) {
        const double temp = 21 + 2 * std::sin(i / 40.0) + (i == 200 ? 3 : 0);
        const double rh = 55 - 4 * std::cos(i / 25.0);
        const QByteArray line = (i % 50 == 7 ? QByteArray("STATUS OK\r\n") : QByteArray()) +
                                "T=" + QByteArray::number(temp, 'f', 2) +
                                " RH=" + QByteArray::number(rh, 'f', 1) + "\r\n";
        window->takeBytes(
            std::span(reinterpret_cast<const uint8_t*>(line.constData()), size_t(line.size())),
            start.addSecs(i));
    }
    window->refresh();
    window->columnBoxes()[1]->setChecked(true);
    window->refresh();
    // The legend lays its entries out in a later pass; they show once it has.
    QLegend* legend = window->chart()->chart()->legend();
    ASSERT_TRUE(waitUntil(
        [&] { return window->chart()->chart()->plotArea().width() > 300 && allShown(legend); }));
    EXPECT_EQ(window->chart()->lineSeries().size(), 2);
    EXPECT_EQ(window->chart()->lineSeries()[0]->count(), 300);
    // Both readings are drawn where their points fall.
    for (QLineSeries* series : window->chart()->lineSeries()) {
        SCOPED_TRACE(series->name().toStdString());
        int samples = 0;
        EXPECT_EQ(pointsShowingThePen(window->chart(), series, &samples), samples);
        EXPECT_GT(samples, 0);
    }
    saveScreenshot(window, QStringLiteral("live-plot"));
    delete window;
}

}  // namespace
}  // namespace ventaro::testing

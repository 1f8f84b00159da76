// Windows kept on a small screen: the main window from its stored bounds,
// the Live Plot and the dialogs the menus open beside it. Runs on the
// offscreen platform with one screen of 800 x 600; ctest runs it again at
// QT_SCALE_FACTOR=2, where that screen is 400 x 300 to the program.
#include "about/about_dialog.h"
#include "platform/desktop_ui.h"
#include "serial/comm_properties.h"
#include "tests/support/app_harness.h"
#include "viewer/records_window.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace ventaro::testing {
namespace {

QRect availableArea() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

std::string text(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4")
        .arg(r.left())
        .arg(r.top())
        .arg(r.width())
        .arg(r.height())
        .toStdString();
}

// Written as the user's last session left it: [Ventaro] with the bounds only.
void storeBounds(const TestHome& home, const QRect& bounds) {
    QFile file(home.configDir() + QStringLiteral("/Ventaro/Ventaro.conf"));
    ASSERT_TRUE(file.open(QIODevice::Append));
    const QString lines = QStringLiteral(
                              "\n[Ventaro]\nFormLeft=%1\nFormTop=%2\n"
                              "FormWidth=%3\nFormHeight=%4\n")
                              .arg(bounds.left())
                              .arg(bounds.top())
                              .arg(bounds.width())
                              .arg(bounds.height());
    ASSERT_GT(file.write(lines.toLatin1()), 0);
}

struct StoredBounds {
    const char* name;
    std::optional<QRect> stored;  // none: the designed 517,266 435x300
};

void PrintTo(const StoredBounds& bounds, std::ostream* out) {
    *out << bounds.name;
}

class MainWindowBounds : public ::testing::TestWithParam<StoredBounds> {};

TEST_P(MainWindowBounds, AreBroughtOntoTheScreenKeepingWhatFits) {
    AppHarness app;
    const QRect stored = GetParam().stored.value_or(QRect(517, 266, 435, 300));
    if (GetParam().stored) {
        storeBounds(app.home, stored);
    }
    const QRect area = availableArea();
    if (area.contains(stored)) {
        GTEST_SKIP() << "this screen (" << text(area) << ") holds " << text(stored) << " as it is";
    }
    app.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.window));
    const QRect shown = app.window->frameGeometry();
    EXPECT_TRUE(area.contains(shown)) << text(shown) << " on " << text(area);
    // Shrunk only where the screen is smaller.
    EXPECT_EQ(shown.width(), std::min(stored.width(), area.width())) << text(shown);
    EXPECT_EQ(shown.height(), std::min(stored.height(), area.height())) << text(shown);
}

INSTANTIATE_TEST_SUITE_P(
    Stored, MainWindowBounds,
    ::testing::Values(StoredBounds{"Designed", std::nullopt},
                      StoredBounds{"PastTheBottomRight", QRect(700, 500, 400, 250)},
                      StoredBounds{"LargerThanTheScreen", QRect(30, 40, 2000, 1500)},
                      StoredBounds{"OnAMonitorNoLongerThere", QRect(2600, 120, 435, 300)},
                      StoredBounds{"AboveAndLeftOfTheScreen", QRect(-900, -700, 350, 200)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenFit, BoundsThatFitAreKeptExactly) {
    AppHarness app;
    const QRect stored(10, 20, 340, 180);
    ASSERT_TRUE(availableArea().contains(stored)) << text(availableArea());
    storeBounds(app.home, stored);
    app.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.window));
    EXPECT_EQ(app.window->frameGeometry(), stored) << text(app.window->frameGeometry());
}

// The main window in the screen's bottom right corner, so that whatever opens
// beside it runs past the edge unless it is brought back.
class BesideTheMainWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        const QRect area = availableArea();
        storeBounds(app_.home, QRect(area.right() - 330, area.bottom() - 130, 330, 130));
        app_.start();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app_.window));
    }
    // On the screen, except where the window cannot be made that small: then
    // it starts at the screen's left or top edge, so the title bar is there.
    void expectOnScreen(QWidget* window) {
        const QRect shown = window->frameGeometry();
        const QRect area = availableArea();
        const QSize least = window->minimumSize().expandedTo(window->minimumSizeHint()) +
                            (shown.size() - window->size());
        const int right =
            least.width() > area.width() ? area.left() + least.width() - 1 : area.right();
        const int bottom =
            least.height() > area.height() ? area.top() + least.height() - 1 : area.bottom();
        EXPECT_TRUE(area.contains(shown.topLeft())) << text(shown) << " on " << text(area);
        EXPECT_LE(shown.right(), right) << text(shown) << " on " << text(area);
        EXPECT_LE(shown.bottom(), bottom) << text(shown) << " on " << text(area);
    }
    // Runs open(), which shows dialog (null: any dialog) modally, looks at it, and ends it.
    void lookAtModal(QDialog* dialog, const std::function<void()>& open) {
        bool looked = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            QDialog* shown =
                dialog ? dialog : qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!looked && shown && shown->isVisible()) {
                looked = true;
                expectOnScreen(shown);
                shown->done(QDialog::Rejected);
            }
        });
        poll.start();
        open();
        EXPECT_TRUE(looked) << "the dialog was never shown";
    }

    AppHarness app_;
};

TEST_F(BesideTheMainWindow, LivePlotOpensOnTheScreen) {
    app_.window->showLivePlot();
    LivePlotWindow* plot = app_.window->livePlot();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(plot));
    expectOnScreen(plot);
}

// Save Chart... and Export CSV... of a chart window lie on the screen, where a click reaches them.
void expectButtonsInReach(QWidget* window) {
    const QRect area = availableArea();
    for (const QString& label :
         {QStringLiteral("&Save Chart..."), QStringLiteral("&Export CSV...")}) {
        QPushButton* found = nullptr;
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            found = button->text() == label ? button : found;
        }
        ASSERT_NE(found, nullptr) << label.toStdString();
        const QRect shown(found->mapToGlobal(QPoint(0, 0)), found->size());
        EXPECT_TRUE(found->isVisible() && area.contains(shown))
            << label.toStdString() << " at " << text(shown) << " on " << text(area);
    }
}

TEST_F(BesideTheMainWindow, TheChartWindowsFitWithTheirButtonsInReach) {
    const QString path = app_.home.path(QStringLiteral("records.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray records =
        "SITE 12\r\nHOURLY MEANS\r\nNUMBER OF RECORDS: 2\r\nFIELDS PER RECORD: 3\r\n\r\n"
        "    TEMP     RH   WD\r\n   DEG C    PCT  DEG\r\n\r\n"
        "   21.46   55.0  270\r\n   -3.50  100.0  180\r\n";
    ASSERT_EQ(file.write(records), records.size());
    file.close();
    QPointer<RecordsWindow> viewer = openRecordsWindow(path, *app_.ui, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !viewer || viewer->isLoaded(); }));
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer));
    expectOnScreen(viewer);
    expectButtonsInReach(viewer);
    saveScreenshot(viewer, QStringLiteral("records-small-screen"));
    delete viewer.data();

    app_.window->showLivePlot();
    LivePlotWindow* plot = app_.window->livePlot();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(plot));
    expectOnScreen(plot);
    expectButtonsInReach(plot);
    saveScreenshot(plot, QStringLiteral("live-plot-small-screen"));
}

TEST_F(BesideTheMainWindow, CommPropertiesAndAboutOpenOnTheScreen) {
    lookAtModal(app_.window->commPropertiesDialog(), [&] { app_.window->showCommProperties(); });
    lookAtModal(app_.window->aboutDialog(), [&] { app_.window->showAbout(); });
}

// Qt's own file dialog, which File > Open... and every Save dialog run.
TEST_F(BesideTheMainWindow, TheFileDialogOpensOnTheScreen) {
    const std::unique_ptr<plat::WindowUi> desktop = plat::makeDesktopUi();
    lookAtModal(nullptr, [&] {
        desktop->saveFileName({QStringLiteral("Save As"),
                               app_.home.path(QString()),
                               {QStringLiteral("All Files (*.*)")}});
    });
}

}  // namespace
}  // namespace ventaro::testing

int main(int argc, char** argv) {
    return ventaro::testing::runWindowedTests(argc, argv, false, {800, 600});
}

/*
 * Runs the real main window in the test process against the simulator on a pseudo-terminal.
 * TestHome is created as a member before the window. It makes temporary config and runtime
 * folders, points the XDG variables at them, and writes COM2's device into the settings file.
 * AppHarness opens the pty in its constructor and builds the window only in start(). Teardown goes
 * in reverse: window, then simulator. waitUntil pumps the Qt event loop while a test waits.
 * runWindowedTests sets the Qt platform, and for offscreen runs the screen size, before the
 * application object exists.
 */
#include "tests/support/app_harness.h"

#include "app/application.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryFile>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>

namespace ventaro::testing {

// The predicate is checked before the timer, so one that already holds returns true at once. Each
// pass handles events for up to 5 ms, then sleeps 2 ms.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > limit.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

// The variables are set here, before anything reads settings, so the window and its settings file
// use only the temporary folders. The XDG rules want the runtime folder owner-only.
TestHome::TestHome() {
    QDir().mkpath(configDir() + QStringLiteral("/Ventaro"));
    QDir().mkpath(runtimeDir());
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_CONFIG_HOME", configDir().toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtimeDir().toUtf8());
}

// Writes the key PortDevices/<portName> into the INI settings file under the test's config folder.
void TestHome::pointPort(const QString& portName, const QString& device) {
    QSettings settings(configDir() + QStringLiteral("/Ventaro/Ventaro.conf"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("PortDevices/") + portName, device);
}

// Members start in declaration order: the clock exists before sim takes a reference to it, and
// home has made the folders before pointCom2 writes the settings.
AppHarness::AppHarness(brenvix::SimConfig config, double clockSpeed)
    : clock(makeTestClock(clockSpeed)), sim(std::move(config), *clock) {
    device = QString::fromStdString(sim.openPty());
    pointCom2(device);
}

// The window is shut down and destroyed before the simulator stops.
AppHarness::~AppHarness() {
    close();
    owned.reset();  // and the dialogs it owns
    window = nullptr;
    sim.stop();
}

// The simulator runs before the window exists. The COM2 override is set on the window's link
// before window->start().
void AppHarness::start() {
    sim.start();
    owned = std::make_unique<MainWindow>(scriptedUi, *clock);
    window = owned.get();
    if (!com2Override_.isEmpty()) {
        LineChoice line;
        line.deviceOverride = com2Override_;
        window->link().setLineChoice(line);
    }
    window->start();
}

bool AppHarness::startThroughOwnLink() {
    const QString adapter = home.path(QStringLiteral("by-id-adapter"));
    // When the link cannot be made, nothing is started and the settings stay as they were.
    if (!sim.keepLink(adapter.toStdString())) {
        return false;
    }
    pointCom2(adapter);
    start();
    return true;
}

void AppHarness::close() {
    // Does nothing when start() was never called.
    if (!window) {
        return;
    }
    if (window->isVisible()) {
        window->close();
    }
    window->shutDown();
}

bool AppHarness::waitForTransferEnd(std::chrono::milliseconds limit) {
    // Needs a started window, since it dereferences window.
    return waitUntil([this] { return !window->link().foregroundBusy(); }, limit);
}

QString AppHarness::terminalText() const {
    return window ? window->terminal()->text() : QString();
}

QString AppHarness::panel(int index) const {
    return window ? window->statusPanels()->panelText(index) : QString();
}

void AppHarness::screenshot(QWidget* widget, const QString& name) const {
    saveScreenshot(widget, name);
}

namespace {

// The folder for screenshots, or nothing when none are wanted (or no real screen exists).
QString screenshotDir() {
    const QString dir = qEnvironmentVariable("VENTARO_SCREENSHOT_DIR");
    // Screenshots are skipped when the variable is empty or the platform is not xcb.
    if (dir.isEmpty() || QGuiApplication::platformName() != QStringLiteral("xcb")) {
        return QString();
    }
    QDir().mkpath(dir);
    return dir;
}

}  // namespace

void saveScreenshot(QWidget* widget, const QString& name) {
    if (const QString dir = screenshotDir(); !dir.isEmpty()) {
        widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
}

void saveScreenshot(const std::vector<QWidget*>& windows, const QString& name) {
    const QString dir = screenshotDir();
    if (dir.isEmpty() || windows.empty()) {
        return;
    }
    // Each window renders itself: a grab of the screen would show whatever the X server has not
    // been asked to repaint yet.
    QRect area;
    // The picture spans the union of all the window geometries; parts outside every window stay
    // dark gray.
    for (QWidget* window : windows) {
        area = area.united(window->geometry());
    }
    QPixmap picture(area.size());
    picture.fill(Qt::darkGray);
    QPainter painter(&picture);
    for (QWidget* window : windows) {
        // Each grab is placed at its window's offset from the union's top-left corner.
        painter.drawPixmap(window->geometry().topLeft() - area.topLeft(), window->grab());
    }
    painter.end();
    picture.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

int runWindowedTests(int argc, char** argv, bool preferX, QSize offscreenSize) {
    // A platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        const bool x = preferX && !qEnvironmentVariableIsEmpty("DISPLAY");
        qputenv("QT_QPA_PLATFORM", x ? "xcb" : "offscreen");
    }
    // The offscreen platform's screen is 800 x 600 unless told otherwise, too
    // small for the window's designed place; windows are fitted to it.
    QTemporaryFile screens;
    // The offscreen platform reads its screen list from a JSON file. The temporary file lives
    // until this function returns, which covers the whole test run.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        const QByteArray config = QStringLiteral(
                                      "{\"screens\": [{\"name\": \"test\", \"x\": 0, "
                                      "\"y\": 0, \"width\": %1, \"height\": %2}]}")
                                      .arg(offscreenSize.width())
                                      .arg(offscreenSize.height())
                                      .toUtf8();
        // If the file cannot be fully written, the run stops with exit code 1 and no tests run.
        if (!screens.open() || screens.write(config) != config.size() || !screens.flush()) {
            std::fprintf(stderr, "cannot write the offscreen screen's configuration\n");
            return 1;
        }
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens.fileName()));
    }
    ::testing::InitGoogleTest(&argc, argv);
    // The application is built only after the platform variable is final, so Qt reads the chosen
    // platform and screen.
    VentaroApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace ventaro::testing

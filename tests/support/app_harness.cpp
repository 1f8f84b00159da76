#include "tests/support/app_harness.h"

#include "app/application.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

namespace ventaro::testing {

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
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

TestHome::TestHome() {
    QDir().mkpath(ConfigDir() + QStringLiteral("/Ventaro"));
    QDir().mkpath(RuntimeDir());
    QFile::setPermissions(RuntimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_CONFIG_HOME", ConfigDir().toUtf8());
    qputenv("XDG_RUNTIME_DIR", RuntimeDir().toUtf8());
}

void TestHome::PointPort(const QString& portName, const QString& device) {
    QSettings settings(ConfigDir() + QStringLiteral("/Ventaro/Ventaro.conf"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("PortDevices/") + portName, device);
}

AppHarness::AppHarness(brenvix::SimConfig config) : sim(std::move(config)) {
    device = QString::fromStdString(sim.OpenPty());
    PointCom2(device);
}

AppHarness::~AppHarness() {
    Close();
    owned.reset();  // and the dialogs it owns
    window = nullptr;
    sim.Stop();
}

void AppHarness::Start() {
    sim.Start();
    owned = std::make_unique<MainWindow>(scriptedUi);
    window = owned.get();
    if (!com2Override_.isEmpty()) {
        LineChoice line;
        line.deviceOverride = com2Override_;
        window->link().setLineChoice(line);
    }
    window->start();
}

void AppHarness::Close() {
    if (!window) {
        return;
    }
    if (window->isVisible()) {
        window->close();
    }
    window->shutDown();
}

QString AppHarness::TerminalText() const {
    return window ? window->terminal()->Text() : QString();
}

QString AppHarness::Panel(int index) const {
    return window ? window->statusPanels()->PanelText(index) : QString();
}

void AppHarness::Screenshot(QWidget* widget, const QString& name) const {
    const QString dir = qEnvironmentVariable("VENTARO_SCREENSHOT_DIR");
    if (dir.isEmpty() || QGuiApplication::platformName() != QStringLiteral("xcb")) {
        return;
    }
    QDir().mkpath(dir);
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

int RunWindowedTests(int argc, char** argv, bool preferX) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        const bool x = preferX && !qEnvironmentVariableIsEmpty("DISPLAY");
        qputenv("QT_QPA_PLATFORM", x ? "xcb" : "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    VentaroApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace ventaro::testing

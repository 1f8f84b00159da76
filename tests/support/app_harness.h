// The application, in this process, against the simulator on a pseudo-terminal.
//
// Every harness gets its own settings folder and runtime folder
// (XDG_CONFIG_HOME, XDG_RUNTIME_DIR), points COM2 at the simulator through
// the settings file, and starts the main window as the process entry does,
// with scripted desktop services. The window's link and the simulator share
// one clock, scaled unless a test asks for kRealTime.
#pragma once

#include "app/main_window.h"
#include "sim/simulator.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/test_clock.h"

#include <QSize>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace ventaro::testing {

using namespace std::chrono_literals;

// Runs the event loop until pred holds or the limit passes.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s);

class TestHome {
  public:
    TestHome();
    QString configDir() const { return dir_.path() + QStringLiteral("/config"); }
    QString runtimeDir() const { return dir_.path() + QStringLiteral("/runtime"); }
    QString path(const QString& name) const { return dir_.path() + QLatin1Char('/') + name; }
    void pointPort(const QString& portName, const QString& device);

  private:
    QTemporaryDir dir_;
};

class AppHarness {
  public:
    explicit AppHarness(brenvix::SimConfig config = {}, double clockSpeed = testClockSpeed());
    ~AppHarness();

    // Points COM2 somewhere else before Start (e.g. at nothing).
    void pointCom2(const QString& device) { home.pointPort(QStringLiteral("COM2"), device); }
    void start();
    // Starts with COM2 through a link in the test's folder that goes with the device, as a by-id
    // name does: a window looking for its device again never finds a reused /dev/pts/N, which
    // may meanwhile be another test's simulator. False when the link cannot be made.
    bool startThroughOwnLink();
    // COM2's device for this run only, bypassing the settings file.
    void overrideCom2(const QString& device) { com2Override_ = device; }
    void close();
    // Runs the event loop until the window's transfer job has ended and the
    // window has heard so (a capture it started may run on).
    bool waitForTransferEnd(std::chrono::milliseconds limit = 60s);
    QString terminalText() const;
    QString panel(int index) const;
    // Under a real X server with VENTARO_SCREENSHOT_DIR set: the window as a PNG.
    void screenshot(QWidget* widget, const QString& name) const;

    std::unique_ptr<plat::Clock> clock;
    TestHome home;
    brenvix::Simulator sim;
    QString device;
    ScriptedUi scriptedUi;
    ScriptedUi* ui = &scriptedUi;
    std::unique_ptr<MainWindow> owned;
    MainWindow* window = nullptr;

  private:
    QString com2Override_;
};

// Under a real X server with VENTARO_SCREENSHOT_DIR set: the widget as a PNG.
void saveScreenshot(QWidget* widget, const QString& name);
// The same for several windows in one picture, each where it is on the screen.
void saveScreenshot(const std::vector<QWidget*>& windows, const QString& name);

// main() of the windowed suites: the offscreen platform unless preferX and a
// display are there. Offscreen, the one screen is offscreenSize (the size of
// the test command's Xvfb screen unless a suite asks for another).
int runWindowedTests(int argc, char** argv, bool preferX, QSize offscreenSize = {1280, 1024});

}  // namespace ventaro::testing

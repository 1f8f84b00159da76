// The process entry: the single-instance guard, the start-up order, the
// event loop, and the last word on errors that escape a handler.
//
// The guard is a per-user local socket in $XDG_RUNTIME_DIR (or the temporary
// folder): the first instance listens on it; a second one connects, asks the
// first to bring forward the window that was active last, and ends with exit code 0 having shown
// nothing. A socket left behind by a crashed instance is removed.
#pragma once

#include "platform/clock.h"
#include "platform/desktop_ui.h"

#include <QApplication>
#include <QString>

#include <memory>

namespace ventaro {

// Error texts get a full stop unless they end in one (or in something that
// sorts before it).
QString withFullStop(const QString& text);

QString instanceSocketPath();

// An application object that shows an exception escaping a handler in the
// error box, and goes on. It holds the desktop services and the clock the
// windows use.
class VentaroApplication : public QApplication {
  public:
    VentaroApplication(int& argc, char** argv,
                       std::unique_ptr<plat::Clock> clock = std::make_unique<plat::SystemClock>());
    bool notify(QObject* receiver, QEvent* event) override;
    plat::WindowUi& ui() { return *ui_; }
    const plat::Clock& clock() const { return *clock_; }

  private:
    std::unique_ptr<plat::WindowUi> ui_;
    std::unique_ptr<plat::Clock> clock_;
};

// Asks a running instance to come forward. True if there was one.
bool signalRunningInstance();

// Creates the first main window, runs the event loop; returns the exit code.
int runVentaro(VentaroApplication& app);

}  // namespace ventaro

// The main windows of one process: File > New Window adds one, each on its own link and port.
//
// How it works:
// - Every window has a number, the lowest one no open window has; it picks where the window's
//   settings live (1: the first window's twelve values, N: group [WindowN] of the same file).
//   A number with nothing stored starts from the opening window's settings, on the next port
//   name no open window uses, cascaded from the opener.
// - The close box closes one window: it stores its own settings and is deleted with its link and
//   children. The toolkit ends the event loop when the last one closes.
// - File > Exit in any window ends the program: every window with a running transfer asks once,
//   and nothing is stored, as with one window.
// - A second start of the program brings forward the window that was active last.
#pragma once

#include "app/settings.h"
#include "platform/clock.h"
#include "platform/desktop_ui.h"

#include <QObject>
#include <QPointer>

#include <vector>

namespace ventaro {

class MainWindow;

class WindowSet : public QObject {
  public:
    // Every window's link waits on clock.
    WindowSet(plat::WindowUi& ui, const plat::Clock& clock);
    ~WindowSet() override;
    WindowSet(const WindowSet&) = delete;
    WindowSet& operator=(const WindowSet&) = delete;

    // Creates and starts window number 1 with the first window's settings.
    MainWindow& openFirst();
    // File > New Window from opener; the new window is started and shown.
    MainWindow& openFrom(MainWindow& opener);
    // File > Exit: false when a window's running transfer was not to be stopped.
    bool exitProgram();
    // Brings forward the window that was active last, for a second start.
    void raiseFront();
    // Stops every window's link once the event loop has ended.
    void shutDown();

    // The open windows, in the order they were opened.
    std::vector<MainWindow*> windows() const;
    MainWindow* frontWindow() const;

    // The port index for a new window: after the opener's, the first no open window uses.
    static int nextFreePort(int openerPort, const std::vector<int>& portsInUse);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    int freeNumber() const;
    MainWindow& create(int number, const Settings& unstored);

    plat::WindowUi& ui_;
    const plat::Clock& clock_;
    std::vector<QPointer<MainWindow>> windows_;
    QPointer<MainWindow> lastActive_;
};

}  // namespace ventaro

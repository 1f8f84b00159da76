#include "app/window_set.h"

#include "app/main_window.h"
#include "serial/line_choice.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <utility>

namespace ventaro {
namespace {

// Far enough to show the opener's title bar under the new window's.
constexpr int kCascadeStep = 24;

}  // namespace

WindowSet::WindowSet(plat::WindowUi& ui, const plat::Clock& clock) : ui_(ui), clock_(clock) {}

WindowSet::~WindowSet() {
    shutDown();
    // Each deletion takes its window out of windows_: delete from a copy.
    const std::vector<QPointer<MainWindow>> open = std::exchange(windows_, {});
    for (const QPointer<MainWindow>& window : open) {
        delete window.data();
    }
}

std::vector<MainWindow*> WindowSet::windows() const {
    std::vector<MainWindow*> open;
    for (const QPointer<MainWindow>& window : windows_) {
        if (window) {
            open.push_back(window.data());
        }
    }
    return open;
}

int WindowSet::freeNumber() const {
    const std::vector<MainWindow*> open = windows();
    int number = 1;
    while (std::any_of(open.begin(), open.end(),
                       [number](MainWindow* w) { return w->windowNumber() == number; })) {
        ++number;
    }
    return number;
}

int WindowSet::nextFreePort(int openerPort, const std::vector<int>& portsInUse) {
    const int count = int(kPortNames.size());
    for (int step = 1; step <= count; ++step) {
        const int port = (openerPort + step) % count;
        if (std::find(portsInUse.begin(), portsInUse.end(), port) == portsInUse.end()) {
            return port;
        }
    }
    // Every name taken: the window says it cannot open its port, and the user picks another.
    return (openerPort + 1) % count;
}

MainWindow& WindowSet::create(int number, const Settings& unstored) {
    auto* window = new MainWindow(ui_, clock_);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->joinSet(this, number, unstored);
    window->installEventFilter(this);
    windows_.emplace_back(window);
    // Closed windows leave the list as they go, so numbers and ports become free again.
    connect(window, &QObject::destroyed, this, [this] {
        std::erase_if(windows_, [](const QPointer<MainWindow>& w) { return w.isNull(); });
    });
    lastActive_ = window;
    window->start();
    return *window;
}

MainWindow& WindowSet::openFirst() {
    return create(freeNumber(), Settings{});
}

MainWindow& WindowSet::openFrom(MainWindow& opener) {
    Settings fresh = opener.currentSettings();
    fresh.lookStored = true;
    std::vector<int> ports;
    for (MainWindow* window : windows()) {
        ports.push_back(window->link().lineChoice().portIndex);
    }
    fresh.line.portIndex = nextFreePort(opener.link().lineChoice().portIndex, ports);
    fresh.bounds = opener.frameGeometry().translated(kCascadeStep, kCascadeStep);
    return create(freeNumber(), fresh);
}

bool WindowSet::exitProgram() {
    const std::vector<MainWindow*> open = windows();
    // Asked over the window where Exit was chosen; each question names its window.
    for (MainWindow* window : open) {
        if (!window->mayQuit()) {
            return false;
        }
    }
    for (MainWindow* window : open) {
        window->link().setEnding();
    }
    QCoreApplication::exit(0);
    return true;
}

MainWindow* WindowSet::frontWindow() const {
    if (lastActive_) {
        return lastActive_.data();
    }
    const std::vector<MainWindow*> open = windows();
    return open.empty() ? nullptr : open.front();
}

void WindowSet::raiseFront() {
    if (MainWindow* window = frontWindow()) {
        window->restoreAndRaise();
    }
}

void WindowSet::shutDown() {
    for (MainWindow* window : windows()) {
        window->shutDown();
    }
}

bool WindowSet::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowActivate) {
        lastActive_ = qobject_cast<MainWindow*>(watched);
    }
    return false;
}

}  // namespace ventaro

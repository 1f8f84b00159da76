#include "serial/terminal_view.h"

#include <atomic>

namespace ventaro {
namespace {
TerminalView* view = nullptr;
// Written from a signal handler by the command-line tool.
std::atomic<bool> terminated{false};
// Set by the window's Stop, read by the transfer loops and the receive thread.
std::atomic<bool> stopRequested{false};
std::function<void()> activityWatcher;
}  // namespace

TerminalView* View() {
    return view;
}
void SetView(TerminalView* v) {
    view = v;
}

bool ApplicationTerminated() {
    return terminated.load();
}
void SetApplicationTerminated(bool value) {
    terminated = value;
}

bool StopRequested() {
    return stopRequested.load();
}
void RequestStop(bool stop) {
    stopRequested = stop;
}

}  // namespace ventaro

namespace ventaro {

void SetTransferActivityWatcher(std::function<void()> watcher) {
    activityWatcher = std::move(watcher);
}

void NotifyTransferActivity() {
    if (activityWatcher) {
        activityWatcher();
    }
}

}  // namespace ventaro

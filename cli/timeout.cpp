#include "cli/timeout.h"

#include "cli/commands.h"
#include "serial/terminal_view.h"

#include <poll.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ventaro::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Ending in order takes at most a read time-out or two and closing a capture
// file; a run still going after this is not going to end by itself.
constexpr auto kGrace = std::chrono::seconds(10);

std::atomic<bool> timedOut{false};
std::atomic<bool> told{false};
double timeoutSeconds = 0;  // set before the watch starts, read after

// Writes only if it cannot block: standard error may be the pipe that is full.
void SayIfPossible(const QByteArray& text) {
    pollfd pfd{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLOUT)) {
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.constData(), text.size());
    }
}

}  // namespace

struct TimeoutWatch::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;

    // False when told to stop first.
    bool WaitUntil(Clock::time_point when) {
        std::unique_lock lock(mutex);
        return !wake.wait_until(lock, when, [this] { return stop; });
    }
};

TimeoutWatch::TimeoutWatch(std::optional<double> seconds) {
    if (!seconds) {
        return;
    }
    timeoutSeconds = *seconds;
    state_ = std::make_unique<State>();
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(*seconds));
    state_->thread = std::thread([state = state_.get(), deadline] {
        if (!state->WaitUntil(deadline)) {
            return;
        }
        timedOut = true;
        SetApplicationTerminated(true);
        if (!state->WaitUntil(deadline + kGrace)) {
            return;
        }
        SayIfPossible((StopText() + QStringLiteral("; the command did not end, so the program "
                                                   "ends now.\n"))
                          .toLocal8Bit());
        ::_exit(kExitTimeout);
    });
}

TimeoutWatch::~TimeoutWatch() {
    if (!state_) {
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
    state_->thread.join();
}

bool TimedOut() {
    return timedOut.load();
}

QString StopText() {
    if (!TimedOut()) {
        return QStringLiteral("Interrupted");
    }
    told = true;
    return QStringLiteral("Timed out after %1 s").arg(timeoutSeconds);
}

bool TimeoutUntold() {
    return TimedOut() && !told.load();
}

int StopCode() {
    return TimedOut() ? kExitTimeout : kExitInterrupted;
}

}  // namespace ventaro::cli

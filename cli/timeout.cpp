#include "cli/timeout.h"

#include "cli/commands.h"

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

// Writes only if it cannot block: standard error may be the pipe that is full.
void sayIfPossible(const QByteArray& text) {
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
    bool waitUntil(Clock::time_point when) {
        std::unique_lock lock(mutex);
        return !wake.wait_until(lock, when, [this] { return stop; });
    }
};

TimeoutWatch::TimeoutWatch(std::optional<double> seconds, const plat::Clock& clock) {
    if (!seconds) {
        return;
    }
    seconds_ = *seconds;
    state_ = std::make_unique<State>();
    const auto deadline = Clock::now() + clock.toReal(std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(*seconds)));
    state_->thread = std::thread([this, state = state_.get(), deadline] {
        if (!state->waitUntil(deadline)) {
            return;
        }
        expired_ = true;
        if (!state->waitUntil(deadline + kGrace)) {
            return;
        }
        sayIfPossible((stopText() + QStringLiteral("; the command did not end, so the program "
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

QString TimeoutWatch::stopText() {
    if (!timedOut()) {
        return QStringLiteral("Interrupted");
    }
    told_ = true;
    return QStringLiteral("Timed out after %1 s").arg(seconds_);
}

int TimeoutWatch::stopCode() const {
    return timedOut() ? kExitTimeout : kExitInterrupted;
}

}  // namespace ventaro::cli

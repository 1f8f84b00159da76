// --timeout: the command ends as an interrupt ends it, with an exit code of
// its own.
//
// How it works: a watch thread waits on a condition variable until the
// deadline, then sets the watch's expired flag, which the run's link reads as
// a reason to end, so the loops end in order, the
// files keep what was received and the port is given back, and notes that the
// time ran out. The run then exits with kExitTimeout instead of
// kExitInterrupted. A run that still has not ended a grace period later is
// stuck where no loop looks at the flag (writing to a pipe no one reads): the
// watch then says so and ends the process itself, as a second interrupt would.
// Without --timeout there is no thread and nothing ever times out.
#pragma once

#include "platform/clock.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace ventaro::cli {

class TimeoutWatch {
  public:
    // The seconds are the clock's; the grace period after them is wall time.
    TimeoutWatch(std::optional<double> seconds, const plat::Clock& clock);
    ~TimeoutWatch();  // stops the watch
    TimeoutWatch(const TimeoutWatch&) = delete;
    TimeoutWatch& operator=(const TimeoutWatch&) = delete;

    // Set once the time has run out.
    const std::atomic<bool>& expiredFlag() const { return expired_; }
    bool timedOut() const { return expired_.load(); }
    // What ended the command early, for a message: "Interrupted" or "Timed
    // out after 2 s". Once it has been used for a timeout, untold() is false.
    QString stopText();
    bool untold() const { return timedOut() && !told_.load(); }
    // The exit code of a command that ended early.
    int stopCode() const;

  private:
    struct State;

    double seconds_ = 0;
    std::atomic<bool> expired_{false};
    std::atomic<bool> told_{false};
    std::unique_ptr<State> state_;
};

}  // namespace ventaro::cli

/*
 * Implements the wall clock and a clock that runs speed times faster from the moment it is made,
 * and chooses one for the program from an environment variable.
 */
#include "platform/clock.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

namespace ventaro::plat {
namespace {

Clock::Duration scaled(Clock::Duration span, double factor) {
    // A negative product clamps to zero, and any fraction of a tick is cut off.
    const double ticks = double(span.count()) * factor;
    return Clock::Duration(Clock::Duration::rep(std::max(ticks, 0.0)));
}

}  // namespace

void Clock::sleepFor(Duration span) const {
    if (span > Duration::zero()) {
        std::this_thread::sleep_for(toReal(span));
    }
}

void Clock::sleepUntil(TimePoint when) const {
    // A time already past gives a negative span, which sleepFor ignores.
    sleepFor(when - now());
}

Clock::Duration SystemClock::toReal(Duration span) const {
    return std::max(span, Duration::zero());
}

ScaledClock::ScaledClock(double speed)
    : speed_(speed > 0 ? speed : 1.0), origin_(std::chrono::steady_clock::now()) {}

Clock::TimePoint ScaledClock::now() const {
    // Only the time since origin_ is scaled: at speed 4, one real second after construction, now()
    // is origin_ plus 4 s.
    return origin_ + scaled(std::chrono::steady_clock::now() - origin_, speed_);
}

Clock::Duration ScaledClock::toReal(Duration span) const {
    // At speed 4, a 1300 ms wait sleeps 325 ms of wall time.
    return scaled(span, 1.0 / speed_);
}

Clock::Duration ScaledClock::fromReal(Duration span) const {
    return scaled(span, speed_);
}

std::unique_ptr<Clock> makeProgramClock() {
    const char* text = std::getenv("VENTARO_CLOCK_SPEED");
    // An unparsable value reads as 0 and, like any speed up to 1, keeps the system clock.
    const double speed = text ? std::strtod(text, nullptr) : 1.0;
    if (speed > 1.0) {
        return std::make_unique<ScaledClock>(speed);
    }
    return std::make_unique<SystemClock>();
}

}  // namespace ventaro::plat

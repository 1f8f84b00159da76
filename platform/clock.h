// The time every wait of the program goes through.
//
// Principles of operation:
// - A link, its jobs and the simulator are given a Clock instead of reading
//   the system's. The system clock is the wall clock; a scaled clock runs
//   `speed` times faster, so the same protocol waits (a 1250 ms pause, a
//   1300 ms read time-out, 10 ms of pacing) pass in a fraction of the time.
// - now() and the durations a caller passes are the clock's own time. A wait
//   in the kernel (poll, a condition variable) must be given toReal() of its
//   duration, so the kernel sleeps the right wall time.
// - A clock is immutable once made and safe to share between threads; the
//   program and the simulator in one test share one.
#pragma once

#include <chrono>
#include <memory>

namespace ventaro::plat {

class Clock {
  public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // The wall time a span of this clock's time takes; never negative.
    virtual Duration toReal(Duration span) const = 0;
    // The span of this clock's time that a wall-time span covers.
    virtual Duration fromReal(Duration span) const = 0;

    // Sleep on the calling thread; a span of zero or less returns at once.
    void sleepFor(Duration span) const;
    void sleepUntil(TimePoint when) const;
};

class SystemClock final : public Clock {
  public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    Duration toReal(Duration span) const override;
    Duration fromReal(Duration span) const override { return span; }
};

// Runs `speed` times as fast as the wall clock, from the moment it is made.
class ScaledClock final : public Clock {
  public:
    explicit ScaledClock(double speed);
    TimePoint now() const override;
    Duration toReal(Duration span) const override;
    Duration fromReal(Duration span) const override;
    double speed() const { return speed_; }

  private:
    double speed_;
    TimePoint origin_;
};

// The clock a program's entry makes and passes on: the system's, or a scaled
// one when VENTARO_CLOCK_SPEED holds a speed above 1 (the tests run whole
// programs faster this way). Read by each program's entry, never elsewhere.
std::unique_ptr<Clock> makeProgramClock();

}  // namespace ventaro::plat

// The clock a test's program and simulator share.
//
// The protocol's own waits (a 1250 ms pause, 1300 ms read time-outs, the
// 50 ms reads that end a capture) run on it `speed` times faster than the
// wall clock. Too fast, and a busy machine's scheduling delays count as the
// instrument falling silent; the default is what stays reliable under the
// sanitizer build with several suites at once. A few end-to-end tests per
// transfer keep kRealTime.
#pragma once

#include "platform/clock.h"

#include <memory>

namespace ventaro::testing {

inline constexpr double kRealTime = 1.0;

// VENTARO_TEST_CLOCK_SPEED when it holds a speed of 1 or more (1: every test
// in real time), the default otherwise.
double testClockSpeed();
// The system clock for kRealTime, a scaled one otherwise.
std::unique_ptr<plat::Clock> makeTestClock(double speed);

}  // namespace ventaro::testing

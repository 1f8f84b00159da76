#include "tests/support/test_clock.h"

#include <cstdlib>

namespace ventaro::testing {
namespace {

// A query gives the answer 300 ms and a capture ends after 550 ms of silence:
// at ten and at five times the speed (30 and 60 ms of wall time for the
// answer) both were seen to pass on a loaded two-core machine while the
// simulator waited for a core.
constexpr double kDefaultSpeed = 3.0;

}  // namespace

double testClockSpeed() {
    const char* text = std::getenv("VENTARO_TEST_CLOCK_SPEED");
    const double speed = text ? std::strtod(text, nullptr) : 0.0;
    return speed >= 1.0 ? speed : kDefaultSpeed;
}

std::unique_ptr<plat::Clock> makeTestClock(double speed) {
    if (speed > 1.0) {
        return std::make_unique<plat::ScaledClock>(speed);
    }
    return std::make_unique<plat::SystemClock>();
}

}  // namespace ventaro::testing

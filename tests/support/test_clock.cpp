#include "tests/support/test_clock.h"

#include <cstdlib>

namespace ventaro::testing {
namespace {

// At ten, a query's 300 ms for the answer (30 ms of wall time) and a capture's
// 550 ms of silence were seen to pass on a loaded machine while the simulator
// waited for a core.
constexpr double kDefaultSpeed = 5.0;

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

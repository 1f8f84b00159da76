#include "tests/support/test_clock.h"

#include <cstdlib>

namespace ventaro::testing {
namespace {

constexpr double kDefaultSpeed = 10.0;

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

// The clock every wait goes through: the system's and one that runs faster.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace ventaro::plat {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

std::unique_ptr<Clock> clockOfSpeed(double speed) {
    if (speed == 1.0) {
        return std::make_unique<SystemClock>();
    }
    return std::make_unique<ScaledClock>(speed);
}

class ClockSpeed : public ::testing::TestWithParam<double> {};

// The clock's reading is taken inside a wall-time span and around another,
// so the bounds hold however late the thread is scheduled.
TEST_P(ClockSpeed, NowAdvancesSpeedTimesTheWallClock) {
    const double speed = GetParam();
    const auto clock = clockOfSpeed(speed);
    const auto outerStart = Steady::now();
    const auto start = clock->now();
    const auto innerStart = Steady::now();
    std::this_thread::sleep_for(20ms);
    const auto innerEnd = Steady::now();
    const auto end = clock->now();
    const auto outerEnd = Steady::now();

    const double passed = double((end - start).count());
    const double slack = 1000;  // nanoseconds of rounding
    EXPECT_GE(passed + slack, speed * double((innerEnd - innerStart).count()));
    EXPECT_LE(passed, speed * double((outerEnd - outerStart).count()) + slack);
}

TEST_P(ClockSpeed, RealAndClockSpansConvertBothWays) {
    const double speed = GetParam();
    const auto clock = clockOfSpeed(speed);
    for (const Clock::Duration span : {Clock::Duration(1250ms), Clock::Duration(50ms),
                                       Clock::Duration(10us), Clock::Duration(3h)}) {
        SCOPED_TRACE(span.count());
        const auto real = clock->toReal(span);
        EXPECT_NEAR(double(real.count()), double(span.count()) / speed, 1.0);
        // Back again to within the rounding of one conversion each way.
        EXPECT_NEAR(double(clock->fromReal(real).count()), double(span.count()), speed + 1);
        EXPECT_NEAR(double(clock->fromReal(span).count()), double(span.count()) * speed, 1.0);
    }
}

TEST_P(ClockSpeed, ZeroAndNegativeSpansTakeNoWallTime) {
    const auto clock = clockOfSpeed(GetParam());
    EXPECT_EQ(clock->toReal(Clock::Duration::zero()), Clock::Duration::zero());
    EXPECT_EQ(clock->toReal(-5ms), Clock::Duration::zero());
    EXPECT_EQ(clock->toReal(Clock::Duration::min() / 2), Clock::Duration::zero());
}

INSTANTIATE_TEST_SUITE_P(Speeds, ClockSpeed, ::testing::Values(1.0, 10.0, 250.0));

// Runs a wait on a thread of its own, so a wait of the wrong length fails
// the test instead of hanging it. The clock is shared with that thread,
// which is left behind if it does not end.
bool endsWithinAMinute(const std::shared_ptr<const Clock>& clock,
                       std::function<void(const Clock&)> wait) {
    std::promise<void> done;
    auto ended = done.get_future();
    std::thread([clock, wait = std::move(wait), done = std::move(done)]() mutable {
        wait(*clock);
        done.set_value();
    }).detach();
    return ended.wait_for(60s) == std::future_status::ready;
}

TEST(Clock, SleepIntoThePastReturnsAtOnce) {
    for (const double speed : {1.0, 10.0}) {
        SCOPED_TRACE(speed);
        const std::shared_ptr<const Clock> clock = clockOfSpeed(speed);
        EXPECT_TRUE(endsWithinAMinute(clock, [](const Clock& c) { c.sleepUntil(c.now() - 1h); }));
        EXPECT_TRUE(endsWithinAMinute(clock, [](const Clock& c) { c.sleepFor(-1h); }));
        EXPECT_TRUE(endsWithinAMinute(clock, [](const Clock& c) { c.sleepFor(0s); }));
    }
}

// An hour of a clock 36000 times as fast is a tenth of a second: long enough
// to see it was waited, far from the hour a wait in wall time would take.
TEST(Clock, SleepOnAFastClockLastsItsSpanInTheClocksTime) {
    using Wait = std::function<void(const Clock&)>;
    for (const Wait& wait : {Wait([](const Clock& c) { c.sleepFor(1h); }),
                             Wait([](const Clock& c) { c.sleepUntil(c.now() + 1h); })}) {
        const auto clock = std::make_shared<const ScaledClock>(36000.0);
        const auto start = clock->now();
        const auto wallStart = Steady::now();
        ASSERT_TRUE(endsWithinAMinute(clock, wait));
        EXPECT_GE(clock->now() - start, 1h);
        EXPECT_GE(Steady::now() - wallStart, 100ms);
    }
}

TEST(Clock, AScaledClockOfNoSpeedRunsAtTheWallClocksPace) {
    for (const double speed : {0.0, -4.0}) {
        const ScaledClock clock(speed);
        EXPECT_EQ(clock.speed(), 1.0);
        EXPECT_EQ(clock.toReal(1s), 1s);
    }
}

// The environment's speed, as a program's entry reads it.
class ProgramClock : public ::testing::TestWithParam<std::pair<const char*, double>> {
  protected:
    void SetUp() override {
        if (const char* old = std::getenv(kName)) {
            saved_ = old;
        }
    }
    void TearDown() override {
        if (saved_) {
            ::setenv(kName, saved_->c_str(), 1);
        } else {
            ::unsetenv(kName);
        }
    }
    static constexpr const char* kName = "VENTARO_CLOCK_SPEED";
    std::optional<std::string> saved_;
};

TEST_P(ProgramClock, RunsAtTheSpeedTheEnvironmentGives) {
    const auto [text, speed] = GetParam();
    if (text) {
        ::setenv(kName, text, 1);
    } else {
        ::unsetenv(kName);
    }
    const auto clock = makeProgramClock();
    const double second = double(Clock::Duration(1s).count());
    EXPECT_NEAR(double(clock->toReal(1s).count()), second / speed, 1.0);
    EXPECT_EQ(dynamic_cast<const SystemClock*>(clock.get()) != nullptr, speed == 1.0);
}

INSTANTIATE_TEST_SUITE_P(Texts, ProgramClock,
                         ::testing::Values(std::pair<const char*, double>{nullptr, 1.0},
                                           std::pair<const char*, double>{"", 1.0},
                                           std::pair<const char*, double>{"10", 10.0},
                                           std::pair<const char*, double>{"2.5", 2.5},
                                           std::pair<const char*, double>{"1", 1.0},
                                           std::pair<const char*, double>{"0.5", 1.0},
                                           std::pair<const char*, double>{"-10", 1.0},
                                           std::pair<const char*, double>{"fast", 1.0}));

}  // namespace
}  // namespace ventaro::plat

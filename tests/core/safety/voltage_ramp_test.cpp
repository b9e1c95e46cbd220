/*
 * Runs a VoltageRamp on times passed in by the tests and checks which voltages it hands out and
 * when. start() sets the two ends, next() gives a value only when one is due, and running() turns
 * false once the target has been given or the ramp is stopped. The table drives whole ramps
 * through runRamp(), while the tests after it also call next() by hand to reach the states in
 * between: a new target, a late call, a stop.
 */
#include "core/safety/voltage_ramp.h"

#include "core/protocol/text_commands.h"
#include "core/text/code_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace {

const double kInterval = std::chrono::duration<double>(VoltageRamp::kStepInterval).count();

struct Step {
    double at;
    std::string value;
    // This compares the times exactly, which works because runRamp() rounds them to milliseconds
    // first: 3 * 0.2 is not quite 0.6 in binary.
    bool operator==(const Step&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Step.
void PrintTo(const Step& step, std::ostream* os) {
    *os << step.value << "@" << step.at;
}

std::string text(float volts) {
    return ascii(formatSetpointValue(volts, kVoltageDecimals));
}

// Calls the ramp once per interval, punctually, until it ends (bounded).
std::vector<Step> runRamp(VoltageRamp& ramp, double start = 0.0) {
    std::vector<Step> steps;
    for (int tick = 0; tick < 10000 && ramp.running(); ++tick) {
        // Multiplied out from the start instead of added up, so rounding does not build up over a
        // long ramp.
        const double now = start + tick * kInterval;
        if (const auto value = ramp.next(now))
            steps.push_back({std::round(now * 1000.0) / 1000.0, text(*value)});
    }
    return steps;
}

struct RampCase {
    const char* name;
    double voltsPerSecond;
    float from;
    float target;
    std::vector<Step> steps;
};

class VoltageRampTable : public ::testing::TestWithParam<RampCase> {};

TEST_P(VoltageRampTable, StepsAtMostRampTimesTheTimeBetweenAndEndsExactlyAtTheTarget) {
    const RampCase& c = GetParam();
    VoltageRamp ramp(c.voltsPerSecond);
    ramp.start(c.from, c.target, 0.0);
    const std::vector<Step> steps = runRamp(ramp);
    EXPECT_EQ(steps, c.steps);
    // runRamp() also gives up after 10000 ticks, so this tells a ramp that ended from one that was
    // cut off.
    EXPECT_FALSE(ramp.running());
    // Whatever the table says, no two values written are further apart than the rate allows.
    if (c.voltsPerSecond > 0.0) {
        // The first value is due at once and may already be a full step away: at 5 V/s the table
        // has 1.00 V at time 0. Placing the starting voltage one interval earlier lets the same
        // rule cover that step.
        double lastAt = -kInterval;
        double last = c.from;
        for (const Step& step : steps) {
            const double value = std::stod(step.value);
            // The small margin takes up floating-point rounding only; it is far below the 0.01 V
            // digit.
            EXPECT_LE(std::abs(value - last), c.voltsPerSecond * (step.at - lastAt) + 1e-6)
                << step.value << " at " << step.at;
            lastAt = step.at;
            last = value;
        }
    }
}

// Down, for example, moves 5 V/s * 0.2 s = 1 V a step: 3.00 to 2.00, then 1.00, and the last step
// is cut to 0.5 V so as not to pass 0.50. The lambda makes the name field part of the test's name,
// so names must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Ramps, VoltageRampTable,
    ::testing::Values(
        RampCase{"Up", 5.0, 0.0f, 3.0f, {{0.0, "1.00"}, {0.2, "2.00"}, {0.4, "3.00"}}},
        RampCase{"Down", 5.0, 3.0f, 0.5f, {{0.0, "2.00"}, {0.2, "1.00"}, {0.4, "0.50"}}},
        RampCase{"RampZeroSetsAtOnce", 0.0, 0.0f, 30.0f, {{0.0, "30.00"}}},
        RampCase{"LastStepShorter", 2.0, 0.0f, 1.0f, {{0.0, "0.40"}, {0.2, "0.80"}, {0.4, "1.00"}}},
        // 4 mV of allowance a step: a digit (10 mV) can move every third step at best.
        RampCase{"SlowerThanADigitAStep", 0.02, 1.0f, 1.02f, {{0.4, "1.01"}, {1.0, "1.02"}}},
        RampCase{"SameValueIsStillWritten", 2.0, 5.0f, 5.0f, {{0.0, "5.00"}}},
        // A float that is not exactly the value typed still ends at its text.
        RampCase{"EndsAtTheValueAsTyped", 100.0, 12.0f, 12.35f, {{0.0, "12.35"}}},
        RampCase{"UnevenRate",
                 3.3,
                 0.0f,
                 2.0f,
                 {{0.0, "0.66"}, {0.2, "1.32"}, {0.4, "1.98"}, {0.6, "2.00"}}}),
    [](const ::testing::TestParamInfo<RampCase>& info) { return std::string(info.param.name); });

TEST(VoltageRamp, ANewTargetMidRampGoesOnFromWhereTheRampStands) {
    VoltageRamp ramp(5.0);
    ramp.start(0.0f, 10.0f, 0.0);
    EXPECT_EQ(ramp.next(0.0), 1.0f);
    EXPECT_EQ(ramp.next(0.2), 2.0f);
    EXPECT_EQ(ramp.next(0.4), 3.0f);
    // No time is passed in: the new target keeps the schedule, and the next value is due at 0.6 as
    // before.
    ramp.retarget(0.5f);
    // Not a jump to 0.50, nor back to the start: down from 3.00 at the same rate.
    EXPECT_EQ(runRamp(ramp, 0.6), (std::vector<Step>{{0.6, "2.00"}, {0.8, "1.00"}, {1.0, "0.50"}}));
    EXPECT_EQ(text(ramp.standing()), "0.50");
}

TEST(VoltageRamp, NothingIsDueBeforeTheIntervalAndALateCallMovesNoFurther) {
    VoltageRamp ramp(5.0);
    ramp.start(0.0f, 10.0f, 100.0);
    EXPECT_EQ(ramp.next(100.0), 1.0f);
    // Asking too early gives nothing and does not move the schedule, as due() shows next.
    EXPECT_FALSE(ramp.next(100.1).has_value());
    EXPECT_DOUBLE_EQ(ramp.due(), 100.0 + kInterval);
    // Five intervals late: still one step of 1 V.
    EXPECT_EQ(ramp.next(101.0), 2.0f);
    EXPECT_TRUE(ramp.running());
}

TEST(VoltageRamp, StopLeavesTheLastValueAndRetargetAfterTheEndStartsFromIt) {
    VoltageRamp ramp(5.0);
    ramp.start(0.0f, 10.0f, 0.0);
    ASSERT_EQ(ramp.next(0.0), 1.0f);
    ramp.stop();
    EXPECT_FALSE(ramp.running());
    // After a stop no value comes, however much time has passed.
    EXPECT_FALSE(ramp.next(10.0).has_value());
    EXPECT_EQ(ramp.standing(), 1.0f);
    // The ramp runs again from the standing 1.00 V, not from 0 or the old target, and its first
    // step, to 2.00 V, is due at once.
    ramp.retarget(3.0f);
    EXPECT_EQ(runRamp(ramp, 20.0), (std::vector<Step>{{20.0, "2.00"}, {20.2, "3.00"}}));
}

} // namespace

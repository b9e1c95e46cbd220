// Energy, charge and statistics of a run on a fake clock: the trapezoid between readings, gaps
// counted as unknown time and never bridged, a time-weighted mean that a change of interval does
// not tilt, and a reset that starts the totals again.
#include "core/monitor/energy_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

Reading at(double seconds, double volts, double amps) {
    Reading r;
    r.monotonicSeconds = seconds;
    r.volts = volts;
    r.amps = amps;
    r.watts = volts * amps;
    return r;
}

struct Profile {
    std::string name;
    // Reading times, and the output at a time.
    std::vector<double> times;
    std::function<double(double)> volts;
    std::function<double(double)> amps;
    double interval;
    // Worked out by hand from the profile, not from the meter's rule.
    double wh;
    double ah;
    double unknownSeconds;
    unsigned gaps;
};

std::vector<double> every(double step, double from, double to) {
    std::vector<double> times;
    for (long k = std::lround(from / step); k * step <= to + 1e-9; ++k)
        times.push_back(k * step);
    return times;
}

std::vector<double> concat(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class EnergyMeterProfiles : public testing::TestWithParam<Profile> {};

TEST_P(EnergyMeterProfiles, TotalsFollowThePhysics) {
    const Profile& p = GetParam();
    EnergyMeter meter;
    meter.setInterval(p.interval);
    for (double t : p.times)
        ASSERT_TRUE(meter.add(at(t, p.volts(t), p.amps(t))));
    EXPECT_NEAR(meter.energyWh(), p.wh, 1e-9);
    EXPECT_NEAR(meter.chargeAh(), p.ah, 1e-9);
    EXPECT_NEAR(meter.unknownSeconds(), p.unknownSeconds, 1e-9);
    EXPECT_EQ(meter.gaps(), p.gaps);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, EnergyMeterProfiles,
    testing::Values(
        // 12 V, 2 A for an hour at 1 s: 24 Wh, 2 Ah.
        Profile{"constant", every(1.0, 0, 3600), [](double) { return 12.0; },
                [](double) { return 2.0; }, 1.0, 24.0, 2.0, 0.0, 0},
        // A current ramp 0 -> 3.6 A over an hour at 10 V: exact under the trapezoid,
        // 1.8 Ah and 18 Wh, however coarse the readings.
        Profile{"ramp", every(60.0, 0, 3600), [](double) { return 10.0; },
                [](double t) { return t / 1000.0; }, 60.0, 18.0, 1.8, 0.0, 0},
        // A step from 1 A to 3 A between the readings at 10 s and 11 s: the interval of the step
        // counts at its average, 2 A. 10 s at 1 A + 1 s at 2 A + 9 s at 3 A = 39 As.
        Profile{"step", every(1.0, 0, 20), [](double) { return 1.0; },
                [](double t) { return t <= 10.0 ? 1.0 : 3.0; }, 1.0, 39.0 / 3600, 39.0 / 3600, 0.0,
                0},
        // A missed poll (2 s between readings at 1 s) is joined; 3 s is still joined (a slow
        // poll that skips ticks): all 15 s known. 5 s is not joined: 5 s unknown, 16 s known.
        Profile{"short gaps",
                concat(concat(every(1.0, 0, 4), every(1.0, 6, 8)), every(1.0, 11, 15)),
                [](double) { return 1.0; }, [](double) { return 1.0; }, 1.0, 15.0 / 3600,
                15.0 / 3600, 0.0, 0},
        Profile{"long gap", concat(every(1.0, 0, 5), every(1.0, 10, 21)),
                [](double) { return 2.0; }, [](double) { return 1.0; }, 1.0, 32.0 / 3600,
                16.0 / 3600, 5.0, 1}),
    [](const testing::TestParamInfo<Profile>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

TEST(EnergyMeter, TheMeanIsWeightedByTimeNotByReadings) {
    EnergyMeter meter;
    // Ten seconds at 1 V polled every 0.1 s (101 readings), then ten at 3 V polled every 2 s
    // (5 readings): by time the mean is near 2 V, by readings it would be near 1.1 V.
    meter.setInterval(0.1);
    for (int k = 0; k <= 100; ++k)
        meter.add(at(k * 0.1, 1.0, 0.5));
    meter.setInterval(2.0);
    for (int k = 1; k <= 5; ++k)
        meter.add(at(10.0 + k * 2.0, 3.0, 0.5));
    const QuantityStats volts = meter.volts();
    EXPECT_EQ(volts.min, 1.0);
    EXPECT_EQ(volts.max, 3.0);
    // The step's interval (10 -> 12 s) counts at 2 V: (10 * 1 + 2 * 2 + 8 * 3) / 20 = 1.9 V.
    EXPECT_NEAR(volts.mean, 1.9, 1e-9);
    EXPECT_NEAR(meter.amps().mean, 0.5, 1e-12);
    EXPECT_NEAR(meter.knownSeconds(), 20.0, 1e-9);
    // P is the readings' own power: from 0.5 W to 1.5 W.
    EXPECT_EQ(meter.watts().min, 0.5);
    EXPECT_EQ(meter.watts().max, 1.5);
}

TEST(EnergyMeter, AGapDoesNotCountInTheMeanButItsReadingsCountInMinAndMax) {
    EnergyMeter meter;
    meter.setInterval(1.0);
    meter.add(at(0, 5.0, 1.0));
    meter.add(at(1, 5.0, 1.0));
    // Polling stopped for a minute; the supply was set to 9 V meanwhile.
    meter.add(at(61, 9.0, 1.0));
    meter.add(at(62, 9.0, 1.0));
    EXPECT_NEAR(meter.volts().mean, 7.0, 1e-12) << "1 s at 5 V and 1 s at 9 V";
    EXPECT_EQ(meter.volts().max, 9.0);
    EXPECT_EQ(meter.gaps(), 1u);
    EXPECT_NEAR(meter.unknownSeconds(), 60.0, 1e-12);
}

TEST(EnergyMeter, ResetStartsAgainAndKeepsItsTime) {
    EnergyMeter meter;
    meter.setInterval(0.5);
    for (int k = 0; k <= 10; ++k)
        meter.add(at(k * 0.5, 12.0, 2.0));
    ASSERT_GT(meter.chargeAh(), 0.0);
    const WallTime when{std::chrono::seconds(1714572187)};
    meter.reset(when, 5.2);
    EXPECT_TRUE(meter.wasReset());
    EXPECT_EQ(meter.resetWallTime(), when);
    EXPECT_EQ(meter.resetSeconds(), 5.2);
    EXPECT_EQ(meter.readings(), 0u);
    EXPECT_EQ(meter.chargeAh(), 0.0);
    EXPECT_EQ(meter.interval(), 0.5) << "the interval outlives a reset";
    // The first reading after the reset joins nothing before it, even one interval on.
    meter.add(at(5.5, 6.0, 1.0));
    EXPECT_EQ(meter.energyWh(), 0.0);
    EXPECT_EQ(meter.volts().min, 6.0);
    meter.add(at(6.0, 6.0, 1.0));
    EXPECT_NEAR(meter.chargeAh(), 0.5 / 3600, 1e-15);
    EXPECT_NEAR(meter.energyWh(), 3.0 / 3600, 1e-15);
}

TEST(EnergyMeter, ReadingsThatCannotBeIntegratedAreRefused) {
    EnergyMeter meter;
    meter.setInterval(1.0);
    ASSERT_TRUE(meter.add(at(10, 1.0, 1.0)));
    EXPECT_FALSE(meter.add(at(9, 1.0, 1.0))) << "time going back";
    EXPECT_FALSE(meter.add(at(11, std::numeric_limits<double>::quiet_NaN(), 1.0)));
    EXPECT_FALSE(meter.add(at(std::numeric_limits<double>::infinity(), 1.0, 1.0)));
    EXPECT_TRUE(meter.add(at(11, 1.0, 1.0)));
    EXPECT_EQ(meter.readings(), 2u);
    EXPECT_NEAR(meter.chargeAh(), 1.0 / 3600, 1e-15);
    meter.setInterval(0.0);
    meter.setInterval(-1.0);
    EXPECT_EQ(meter.interval(), 1.0) << "an interval that is no interval is ignored";
}

// From a slow interval to a fast one, the reading that follows the change is still joined: the
// gap rule takes the larger of the two.
TEST(EnergyMeter, AChangeOfIntervalJoinsTheReadingAcrossIt) {
    EnergyMeter meter;
    meter.setInterval(5.0);
    meter.add(at(0, 1.0, 1.0));
    meter.add(at(5, 1.0, 1.0));
    meter.setInterval(0.1);
    meter.add(at(10, 1.0, 1.0));
    meter.add(at(10.1, 1.0, 1.0));
    meter.add(at(11.0, 1.0, 1.0)); // 0.9 s at 0.1 s intervals: a gap
    EXPECT_EQ(meter.gaps(), 1u);
    EXPECT_NEAR(meter.knownSeconds(), 10.1, 1e-9);
}

} // namespace

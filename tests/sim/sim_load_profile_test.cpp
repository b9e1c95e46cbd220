// The supply model under a load that changes with time: each profile at chosen moments.
#include "sim/load_profile.h"
#include "sim/profile_clock.h"
#include "sim/supply_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// A bad profile is reported with the parser's message but does not stop the test; ASSERT_TRUE
// cannot be used in a function that returns a value.
LoadProfile parseProfile(const char* text) {
    LoadProfile p;
    std::string error;
    EXPECT_TRUE(parseLoadProfile(text, p, error)) << text << ": " << error;
    return p;
}

// A model with the output on at profile time 0.
SupplyModel running(const char* profile, int vset = 1200, int iset = 2000, double ohms = 10.0,
                    std::uint64_t seed = 1) {
    SupplyModel m(ohms, parseProfile(profile), seed);
    EXPECT_TRUE(m.setVoltage(vset));
    EXPECT_TRUE(m.setCurrent(iset));
    m.setOutput(true);
    return m;
}

// One row of the table below: the profile and setpoints, the time to go to, and what load and
// supply must show then. Setpoints use the units of the readings, so a vset of 1200 is 12.00 V and
// an iset of 2000 is 2 A.
struct Moment {
    const char* name;
    const char* profile;
    int vset;
    int iset;
    double seconds;
    double ohms; // the load's resistance then
    double emf;  // a battery's EMF then
    int volts;   // 10 mV
    int amps;    // mA
    bool cc;
};

void PrintTo(const Moment& m, std::ostream* os) {
    *os << m.name;
}

class SimLoadProfileMoment : public ::testing::TestWithParam<Moment> {};

TEST_P(SimLoadProfileMoment, LoadAndReadingsAtThatTime) {
    const Moment& r = GetParam();
    SupplyModel m = running(r.profile, r.vset, r.iset);
    // One jump from time 0, however many steps, turns or changes of mode lie between.
    m.advanceTo(r.seconds);
    EXPECT_NEAR(m.loadOhms(), r.ohms, 1e-9);
    EXPECT_NEAR(m.loadEmf(), r.emf, 1e-6);
    EXPECT_EQ(m.measuredVoltage(), r.volts);
    EXPECT_EQ(m.measuredCurrent(), r.amps);
    EXPECT_EQ(m.constantCurrent(), r.cc);
    EXPECT_EQ((m.statusByte() & SupplyModel::kStatusCv) != 0, !r.cc);
}

// With the default 12 V, 2 A the supply leaves CV for CC below 6 ohms.
const char* const kSteps = "steps:10,5,2,1@2";
const char* const kRamp = "ramp:20,2@10";
// 0.01 Ah, 0.5 ohm, 10 V empty, 13 V full: the EMF gains 1/12 V per coulomb. At 2 A it
// reaches 11 V (11 + 2 * 0.5 = 12 V) after 6 s; then the gap to 12 V decays with
// R / k = 6 s.
const char* const kBattery = "battery";

// A resistive load is in CV while vset / ohms stays within iset, equality included; otherwise the
// voltage is iset * ohms. The second step wants 12 / 5 = 2.4 A, so it gets 2 A and 10 V. The steps
// repeat after 4 * 2 = 8 s, and 3601 s leaves a remainder of 1, the first step again. In CV the
// battery draws (12 - EMF) / 0.5: one time constant after the crossover the gap is e^-1 = 0.368 V,
// which gives 736 mA. An EMF above the set voltage draws nothing.
INSTANTIATE_TEST_SUITE_P(
    Sim, SimLoadProfileMoment,
    ::testing::Values(
        Moment{"StepsFirstStep", kSteps, 1200, 2000, 0.0, 10, 0, 1200, 1200, false},
        Moment{"StepsJustBeforeTheFirstChange", kSteps, 1200, 2000, 1.999, 10, 0, 1200, 1200,
               false},
        Moment{"StepsSecondStepIsCc", kSteps, 1200, 2000, 2.0, 5, 0, 1000, 2000, true},
        Moment{"StepsThirdStep", kSteps, 1200, 2000, 4.5, 2, 0, 400, 2000, true},
        Moment{"StepsLastStep", kSteps, 1200, 2000, 7.9, 1, 0, 200, 2000, true},
        Moment{"StepsStartOver", kSteps, 1200, 2000, 8.0, 10, 0, 1200, 1200, false},
        Moment{"StepsAfterAnHour", kSteps, 1200, 2000, 3601.0, 10, 0, 1200, 1200, false},
        Moment{"StepsFiveVoltsThreeAmpsStaysCv", kSteps, 500, 3000, 5.0, 2, 0, 500, 2500, false},
        Moment{"StepsFiveVoltsThreeAmpsOneOhm", kSteps, 500, 3000, 6.0, 1, 0, 300, 3000, true},
        Moment{"RampStart", kRamp, 1200, 2000, 0.0, 20, 0, 1200, 600, false},
        Moment{"RampQuarter", kRamp, 1200, 2000, 5.0, 11, 0, 1200, 1091, false},
        Moment{"RampJustAboveTheCrossover", kRamp, 1200, 2000, 7.5, 6.5, 0, 1200, 1846, false},
        Moment{"RampJustBelowTheCrossover", kRamp, 1200, 2000, 8.0, 5.6, 0, 1120, 2000, true},
        Moment{"RampTurningPoint", kRamp, 1200, 2000, 10.0, 2, 0, 400, 2000, true},
        Moment{"RampOnTheWayBack", kRamp, 1200, 2000, 12.0, 5.6, 0, 1120, 2000, true},
        Moment{"RampBackAtTheQuarter", kRamp, 1200, 2000, 15.0, 11, 0, 1200, 1091, false},
        Moment{"RampFullPeriod", kRamp, 1200, 2000, 20.0, 20, 0, 1200, 600, false},
        Moment{"RampUpFromAShort", "ramp:0,10@4", 1000, 1000, 0.0, 0, 0, 0, 1000, true},
        Moment{"RampUpHalfway", "ramp:0,10@4", 1000, 1000, 3.0, 7.5, 0, 750, 1000, true},
        Moment{"RampUpAtTheLimit", "ramp:0,10@4", 1000, 1000, 4.0, 10, 0, 1000, 1000, false},
        Moment{"BatteryStartsInCc", kBattery, 1200, 2000, 0.0, 0.5, 10.0, 1100, 2000, true},
        Moment{"BatteryCcVoltageRises", kBattery, 1200, 2000, 3.0, 0.5, 10.5, 1150, 2000, true},
        Moment{"BatteryJustBeforeCv", kBattery, 1200, 2000, 5.9, 0.5, 10.0 + 11.8 / 12, 1198, 2000,
               true},
        Moment{"BatteryCvOneTimeConstant", kBattery, 1200, 2000, 12.0, 0.5, 12.0 - std::exp(-1.0),
               1200, 736, false},
        Moment{"BatteryCvTwoTimeConstants", kBattery, 1200, 2000, 18.0, 0.5, 12.0 - std::exp(-2.0),
               1200, 271, false},
        Moment{"BatteryCvFiveTimeConstants", kBattery, 1200, 2000, 36.0, 0.5, 12.0 - std::exp(-5.0),
               1200, 13, false},
        // At 1 A the crossover is at 11.5 V, 18 coulombs in: 18 s.
        Moment{"BatteryOneAmpStillCc", kBattery, 1200, 1000, 10.0, 0.5, 10.0 + 10.0 / 12, 1133,
               1000, true},
        Moment{"BatteryOneAmpCv", kBattery, 1200, 1000, 24.0, 0.5, 12.0 - 0.5 * std::exp(-1.0),
               1200, 368, false},
        Moment{"BatteryAboveTheSetVoltageTakesNothing", kBattery, 900, 2000, 50.0, 0.5, 10.0, 1000,
               0, false},
        // 1 Ah from 11 V to 12.5 V: 600 coulombs in 300 s raise the EMF by 0.25 V.
        Moment{"BatteryOwnParameters", "battery:1,0.1,11,12.5", 1200, 2000, 300.0, 0.1, 11.25, 1145,
               2000, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The same 30 s of charge in one jump and in many small ones. A charge summed up with the current
// at the start of each step would depend on the step size in CV, where the current decays; here
// the two EMFs must agree to 1e-9 V.
TEST(SimLoadProfile, BatteryChargeDoesNotDependOnHowOftenItIsRead) {
    SupplyModel once = running(kBattery);
    once.advanceTo(30.0);
    SupplyModel polled = running(kBattery);
    int previous = polled.measuredCurrent();
    bool sawCv = false;
    // Uneven steps, like a monitor whose polls jitter.
    for (double t = 0.0; t < 30.0;) {
        // Steps of 13 to 23 ms; the minimum makes the last one land on exactly 30 s, the time of
        // the other model.
        t = std::min(30.0, t + 0.013 + 0.01 * std::fmod(t * 7.0, 1.0));
        polled.advanceTo(t);
        const int now = polled.measuredCurrent();
        EXPECT_LE(now, previous) << "the charge current never rises, t = " << t;
        EXPECT_LE(polled.measuredVoltage(), 1200) << t;
        // The 1e-9 allows for a t that misses the crossover at 6 s only by rounding.
        EXPECT_EQ(polled.constantCurrent(), t < 6.0 - 1e-9) << t;
        sawCv = sawCv || !polled.constantCurrent();
        previous = now;
    }
    EXPECT_TRUE(sawCv);
    EXPECT_NEAR(polled.loadEmf(), once.loadEmf(), 1e-9);
    EXPECT_EQ(polled.measuredCurrent(), once.measuredCurrent());
    // The crossover was 24 s ago, four time constants of 6 s: 36.6 mA, rounded.
    EXPECT_EQ(polled.measuredCurrent(), 37); // 2 A * e^-4
}

TEST(SimLoadProfile, BatteryChargesOnlyWhileTheOutputIsOnAndFollowsTheSetpoints) {
    SupplyModel m(10.0, parseProfile(kBattery));
    m.advanceTo(100.0);
    EXPECT_DOUBLE_EQ(m.loadEmf(), 10.0) << "no charge with the output off";
    m.setOutput(true);
    m.advanceTo(103.0);
    // 3 s at 2 A are 6 coulombs, or 0.5 V of EMF, and the 0.5 ohm adds 1 V: 10.5 + 1 = 11.5 V.
    EXPECT_EQ(m.measuredVoltage(), 1150);
    m.setOutput(false);
    m.advanceTo(500.0);
    m.setOutput(true);
    // 397 s with the output off neither charge nor drain the battery.
    EXPECT_EQ(m.measuredVoltage(), 1150);
    // Half the current from here: the EMF climbs half as fast.
    ASSERT_TRUE(m.setCurrent(1000));
    m.advanceTo(506.0);
    EXPECT_NEAR(m.loadEmf(), 11.0, 1e-9);
    // The same reading from other parts: 11 V of EMF and now only 0.5 V across the resistance.
    EXPECT_EQ(m.measuredVoltage(), 1150);
    // The set voltage lowered under the EMF: nothing flows, the charge stays.
    ASSERT_TRUE(m.setVoltage(1050));
    m.advanceTo(600.0);
    EXPECT_EQ(m.measuredCurrent(), 0);
    EXPECT_EQ(m.measuredVoltage(), 1100);
    EXPECT_NEAR(m.loadEmf(), 11.0, 1e-9);
}

TEST(SimLoadProfile, TimeOnlyMovesForward) {
    SupplyModel m = running(kSteps);
    m.advanceTo(5.0);
    m.advanceTo(1.0);
    EXPECT_DOUBLE_EQ(m.seconds(), 5.0);
    // 2 ohms at 2 A, the third step; going back to 1 s would show 12 V.
    EXPECT_EQ(m.measuredVoltage(), 400);
}

TEST(SimLoadProfile, ProtectionTripsWhenTheProfileRaisesTheCurrent) {
    SupplyModel m = running("steps:10,4@2");
    // Must lie below the 2 A limit: at 4 ohms 12 V would drive 3 A, but the supply holds it at 2
    // A, which still exceeds 1.5 A.
    ASSERT_TRUE(m.setOcpLevel(1500));
    m.setOcpEnabled(true);
    m.advanceTo(1.9);
    ASSERT_TRUE(m.output()) << "1.2 A into 10 ohms";
    m.advanceTo(2.1);
    EXPECT_FALSE(m.output());
    EXPECT_TRUE(m.ocpTripped());
    EXPECT_EQ(m.measuredCurrent(), 0);
}

TEST(SimLoadProfile, FixedLoadIgnoresTime) {
    SupplyModel m(4.0);
    m.setOutput(true);
    m.advanceTo(1000.0);
    // 12 V into 4 ohms would be 3 A, so the limit holds it at 2 A and 8 V.
    EXPECT_EQ(m.measuredVoltage(), 800);
    EXPECT_EQ(m.measuredCurrent(), 2000);
}

// The readings of one noise model over 100 s, one sample every 0.05 s.
struct Samples {
    std::vector<int> volts;
    std::vector<int> amps;
};

Samples sample(SupplyModel m) {
    Samples s;
    for (int i = 0; i < 2000; ++i) {
        m.advanceTo(i * 0.05);
        s.volts.push_back(m.measuredVoltage());
        s.amps.push_back(m.measuredCurrent());
    }
    return s;
}

TEST(SimLoadProfile, NoiseStaysWithinItsBoundsAndCoversThem) {
    // 10 ohms at 12 V: 12.00 V, 1.200 A, +-50 mV (5 steps) and +-10 mA.
    const Samples s = sample(running("noise:0.05,0.01@0.1", 1200, 2000, 10.0, 7));
    // The noise changes every 0.1 s and sample reads every 0.05 s, so 2000 readings hold about
    // 1000 draws to hit 11 voltage and 21 current offsets.
    std::set<int> volts;
    std::set<int> amps;
    for (std::size_t i = 0; i < s.volts.size(); ++i) {
        volts.insert(s.volts[i] - 1200);
        amps.insert(s.amps[i] - 1200);
    }
    EXPECT_EQ(*volts.begin(), -5);
    EXPECT_EQ(*volts.rbegin(), 5);
    // With the ends at -5 and 5, eleven different values mean that no step between them is
    // missing.
    EXPECT_EQ(volts.size(), 11u);
    EXPECT_EQ(*amps.begin(), -10);
    EXPECT_EQ(*amps.rbegin(), 10);
    EXPECT_EQ(amps.size(), 21u);
}

TEST(SimLoadProfile, NoiseRepeatsForASeedAndDiffersForAnother) {
    const Samples a = sample(running("noise", 1200, 2000, 10.0, 7));
    const Samples b = sample(running("noise", 1200, 2000, 10.0, 7));
    const Samples c = sample(running("noise", 1200, 2000, 10.0, 8));
    EXPECT_EQ(a.volts, b.volts);
    EXPECT_EQ(a.amps, b.amps);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.volts.size(); ++i)
        differ += a.volts[i] != c.volts[i] ? 1 : 0;
    EXPECT_GT(differ, a.volts.size() / 2);
}

TEST(SimLoadProfile, NoiseHoldsWithinASamplePeriodAndLeavesModeAndOffAlone) {
    SupplyModel m = running("noise:0.5,0.1@1", 1200, 2000, 4.0, 3); // CC at 2 A
    // 10.2 s and 10.9 s lie in the same 1 s period, the one from 10 to 11 s.
    m.advanceTo(10.2);
    const int v = m.measuredVoltage();
    const int i = m.measuredCurrent();
    const int p = m.measuredPower();
    m.advanceTo(10.9);
    EXPECT_EQ(m.measuredVoltage(), v) << "one value per sample period";
    EXPECT_EQ(m.measuredCurrent(), i);
    // 10 mV times mA gives units of 10 microwatts; dividing by 1000 turns them into 10 mW, and the
    // 500 rounds to the nearest. Without noise, 800 * 2000 / 1000 = 1600, or 16 W.
    EXPECT_EQ(p, (v * i + 500) / 1000) << "power from the same noisy reading";
    EXPECT_LE(std::abs(v - 800), 50);
    EXPECT_LE(std::abs(i - 2000), 100);
    EXPECT_TRUE(m.constantCurrent());
    m.setOutput(false);
    EXPECT_EQ(m.measuredVoltage(), 0);
    EXPECT_EQ(m.measuredCurrent(), 0);
}

struct ClockCase {
    const char* name;
    double scale;
    std::chrono::milliseconds elapsed;
    double seconds;
};

TEST(SimLoadProfile, ProfileClockScalesRealTime) {
    using std::chrono::milliseconds;
    // 1.5 s at a scale of 60 make 90 s of profile; a time before the start counts as 0 and does
    // not go negative.
    const ClockCase rows[] = {
        {"real time", 1.0, milliseconds(1500), 1.5},
        {"a minute a second", 60.0, milliseconds(1500), 90.0},
        {"slowed down", 0.5, milliseconds(3000), 1.5},
        {"an hour at a thousand", 1000.0, milliseconds(3'600'000), 3.6e6},
        {"before the start", 60.0, milliseconds(-5000), 0.0},
    };
    // The times below are offsets from this one, so the test does not have to wait.
    const auto start = ProfileClock::Clock::now();
    for (const ClockCase& r : rows) {
        SCOPED_TRACE(r.name);
        const ProfileClock clock(start, r.scale);
        EXPECT_DOUBLE_EQ(clock.secondsAt(start + r.elapsed), r.seconds);
        EXPECT_DOUBLE_EQ(clock.secondsAt(start), 0.0);
    }
}

} // namespace

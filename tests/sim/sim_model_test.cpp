/*
 * Checks the supply model on its own, without any protocol: how setpoints and load give the
 * measured values, when the protections switch the output off, and what the memories and the
 * status byte hold. Voltages are in hundredths of a volt and currents in milliamps. The tests set
 * levels and switches first and then turn the output on, because a trip is a reaction to a state
 * in which the output is on. Time moves only through advanceTo, so the timed trip needs no
 * waiting.
 */
#include "sim/supply_model.h"

#include <gtest/gtest.h>

namespace {

TEST(SimModel, OutputFollowsTheLoadUpToTheCurrentLimit) {
    struct Row {
        const char* name;
        double ohms;
        int vset;
        int iset;
        bool on;
        int volts;
        int amps;
        bool cc;
    };
    // The load draws vset / ohms until that exceeds iset; then the current is held and the voltage
    // falls to iset * ohms. For 4 ohms, 12 V would draw 3 A, so 2 A is held and 2 A * 4 ohms = 8 V
    // is left. At 6 ohms the draw is exactly 2 A and the voltage still holds. 10 V into 3000 ohms
    // is 3.33 mA, read as 3.
    const Row rows[] = {
        {"output off reads zero", 10, 1200, 2000, false, 0, 0, false},
        {"below the limit holds the voltage", 10, 1200, 2000, true, 1200, 1200, false},
        {"above the limit holds the current", 4, 1200, 2000, true, 800, 2000, true},
        {"exactly at the limit is still CV", 6, 1200, 2000, true, 1200, 2000, false},
        {"short circuit", 0, 1200, 2000, true, 0, 2000, true},
        {"zero current limit", 10, 1200, 0, true, 0, 0, true},
        {"nearly open load", 1e6, 1200, 2000, true, 1200, 0, false},
        {"milliamps round to the nearest", 3000, 1000, 2000, true, 1000, 3, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SupplyModel m(r.ohms);
        ASSERT_TRUE(m.setVoltage(r.vset));
        ASSERT_TRUE(m.setCurrent(r.iset));
        m.setOutput(r.on);
        EXPECT_EQ(m.measuredVoltage(), r.volts);
        EXPECT_EQ(m.measuredCurrent(), r.amps);
        EXPECT_EQ(m.constantCurrent(), r.cc);
        // The CV bit is the exact opposite of constantCurrent, and it stays set while the output
        // is off.
        EXPECT_EQ((m.statusByte() & SupplyModel::kStatusCv) != 0, !r.cc);
    }
}

TEST(SimModel, PowerIsVoltageTimesCurrent) {
    SupplyModel m(10);
    m.setVoltage(1200);
    m.setOutput(true);
    // Power is in hundredths of a watt.
    EXPECT_EQ(m.measuredPower(), 1440); // 12 V * 1.2 A = 14.40 W
}

TEST(SimModel, OvpTripsWhenTheVoltageExceedsTheLevelAndOutputOnClearsIt) {
    SupplyModel m(10);
    m.setOvpLevel(1000);
    m.setOvpEnabled(true);
    m.setVoltage(900);
    m.setOutput(true);
    ASSERT_TRUE(m.output());
    m.setVoltage(1100); // over the level: the output goes off
    EXPECT_FALSE(m.output());
    EXPECT_TRUE(m.ovpTripped());
    EXPECT_EQ(m.measuredVoltage(), 0);
    EXPECT_NE(m.statusByte() & SupplyModel::kStatusTripped, 0);
    EXPECT_EQ(m.statusByte() & SupplyModel::kStatusOutput, 0);

    // Switching on clears a trip only if the cause has gone: the setpoint is still 11 V against a
    // 10 V level, so the output goes off again at once.
    m.setOutput(true); // the cause is still there
    EXPECT_FALSE(m.output());
    EXPECT_TRUE(m.ovpTripped());

    m.setVoltage(1000); // at the level is allowed
    m.setOutput(true);
    EXPECT_TRUE(m.output());
    EXPECT_FALSE(m.ovpTripped());
    EXPECT_EQ(m.statusByte() & SupplyModel::kStatusTripped, 0);
}

TEST(SimModel, AnOcpTripCanBeForcedSomeSecondsAfterTheOutputWentOn) {
    SupplyModel m(10);
    // The delay counts from the moment the output goes on, not from this call: on at 5.0 s means a
    // trip at 7.0 s. It works without enabling OCP.
    m.setOcpTripAfter(2.0);
    m.advanceTo(5.0);
    m.setOutput(true);
    m.advanceTo(6.9);
    EXPECT_TRUE(m.output());
    m.advanceTo(7.0);
    EXPECT_FALSE(m.output());
    EXPECT_TRUE(m.ocpTripped());
    EXPECT_NE(m.statusByte() & SupplyModel::kStatusTripped, 0);
    // The model's clock stands at 7.0 s here, so the next trip falls at 9.0 s and the output is
    // still on at 8.5 s.
    m.setOutput(true); // clears the trip; the time starts again
    m.advanceTo(8.5);
    EXPECT_TRUE(m.output());
    m.advanceTo(9.0);
    EXPECT_FALSE(m.output());
}

TEST(SimModel, OcpTripsOnTheMeasuredCurrentOnlyWhenEnabled) {
    SupplyModel m(4); // 12 V into 4 ohms would be 3 A: held at the 2 A limit
    m.setVoltage(1200);
    m.setCurrent(2000);
    m.setOcpLevel(1500);
    m.setOutput(true);
    EXPECT_TRUE(m.output()) << "OCP is off";
    // Enabling the protection checks the present state at once: 2 A is flowing against a 1.5 A
    // level, so the output trips without any other change.
    m.setOcpEnabled(true);
    EXPECT_FALSE(m.output());
    EXPECT_TRUE(m.ocpTripped());
    EXPECT_FALSE(m.ovpTripped());
    // The current is now held at exactly the level, which does not trip.
    m.setCurrent(1500);
    m.setOutput(true);
    EXPECT_TRUE(m.output());
    EXPECT_EQ(m.measuredCurrent(), 1500);
}

// Both ends of a range are allowed: 0 to 6100 for the voltage and up to 10000 for the current. A
// refused call returns false and leaves the old setpoint in place.
TEST(SimModel, SetpointsOutsideTheirRangeChangeNothing) {
    SupplyModel m;
    EXPECT_FALSE(m.setVoltage(6101));
    EXPECT_FALSE(m.setVoltage(-1));
    EXPECT_FALSE(m.setCurrent(10001));
    EXPECT_FALSE(m.setOvpLevel(6101));
    EXPECT_FALSE(m.setOcpLevel(-5));
    EXPECT_FALSE(m.setAnalogMode(4));
    EXPECT_EQ(m.voltageSet(), 1200);
    EXPECT_EQ(m.currentSet(), 2000);
    EXPECT_TRUE(m.setVoltage(6100));
    EXPECT_TRUE(m.setCurrent(10000));
    EXPECT_TRUE(m.setVoltage(0));
}

TEST(SimModel, MemoriesStoreAndRecallBothSetpoints) {
    SupplyModel m;
    m.setVoltage(512);
    m.setCurrent(345);
    ASSERT_TRUE(m.save(3));
    m.setVoltage(100);
    m.setCurrent(100);
    // A second slot with other values shows that slots do not overwrite each other. Valid slots
    // are 1 to 5.
    ASSERT_TRUE(m.save(5));
    ASSERT_TRUE(m.recall(3));
    EXPECT_EQ(m.voltageSet(), 512);
    EXPECT_EQ(m.currentSet(), 345);
    ASSERT_TRUE(m.recall(5));
    EXPECT_EQ(m.voltageSet(), 100);
    EXPECT_FALSE(m.save(0));
    EXPECT_FALSE(m.save(6));
    EXPECT_FALSE(m.recall(6));
    EXPECT_EQ(m.voltageSet(), 100);
}

TEST(SimModel, RecallAboveTheOvpLevelTrips) {
    SupplyModel m(100);
    // 30 V can be stored because the protection is still off at this point. The recall later
    // brings it back with the output on, so recall must apply the same OVP check as setVoltage.
    m.setVoltage(3000);
    m.save(1);
    m.setVoltage(500);
    m.setOvpLevel(1000);
    m.setOvpEnabled(true);
    m.setOutput(true);
    m.recall(1);
    EXPECT_FALSE(m.output());
    EXPECT_TRUE(m.ovpTripped());
}

TEST(SimModel, StatusByteCarriesEverySwitch) {
    SupplyModel m(10);
    EXPECT_EQ(m.statusByte(), SupplyModel::kStatusCv);
    m.setFlag(SupplyModel::Flag::Beep, true);
    m.setFlag(SupplyModel::Flag::Lock, true);
    m.setOvpEnabled(true);
    m.setOcpEnabled(true);
    m.setFlag(SupplyModel::Flag::External, true);
    m.setOutput(true);
    // 12 V into 10 ohms draws 1.2 A, which stays under the default protection levels, so enabling
    // both does not trip.
    EXPECT_EQ(m.statusByte(), 0xDF); // all but "tripped"
    // Lowering the level to 1 V under a running 12 V output trips at once. From DFH to BFH, bit 5
    // (tripped) appears and bit 6 (output) goes.
    m.setOvpLevel(100);
    EXPECT_EQ(m.statusByte(), 0xBF); // tripped, output off
}

} // namespace

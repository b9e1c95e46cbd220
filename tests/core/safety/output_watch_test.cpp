/*
 * Feeds an OutputWatch hand-made readings and the program's own switch commands, and checks when
 * it asks for the output to be switched off and when it reports an event. Time comes only from the
 * seconds in those calls, so nothing here waits. The watch compares what the readings show with
 * what the program last wrote, so the order of onReading() and outputSwitched() calls matters in
 * each test. The last test covers the byte level: finding an output switch in bytes to be sent,
 * and building the bytes that switch it off.
 */
#include "core/safety/output_watch.h"

#include "core/protocol/modbus_frame.h"
#include "core/protocol/supply_registers.h"
#include "core/safety/output_off.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// With the mode Off the volts and amps are forced to zero, so callers can leave the defaults. The
// power is the product, so a test sets it through the other two: 10.0 V and 5.01 A give 50.1 W.
Reading reading(double seconds, SupplyMode mode, double volts = 12.0, double amps = 1.0) {
    Reading r;
    r.monotonicSeconds = seconds;
    r.mode = mode;
    r.volts = mode == SupplyMode::Off ? 0.0 : volts;
    r.amps = mode == SupplyMode::Off ? 0.0 : amps;
    r.watts = r.volts * r.amps;
    return r;
}

constexpr SupplyMode kOn = SupplyMode::ConstantVoltage;
constexpr SupplyMode kOff = SupplyMode::Off;

// Only the on-time is limited, so a switch-off in a test using this cannot come from a power
// limit.
Envelope onTime(double seconds) {
    Envelope envelope;
    envelope.onTimeSeconds = seconds;
    return envelope;
}

TEST(OutputWatch, OnTimeSwitchesOffOnceWithTheTimeAndTheLastReading) {
    OutputWatch watch(onTime(10));
    // The first reading that shows the output on starts the count at 100. At 105 it has been on
    // for 5 s, and at 110 for 10 s, which trips: reaching ONTIME is enough, whereas the power must
    // be above its limit.
    EXPECT_FALSE(watch.onReading(reading(100, kOn)).switchOff);
    EXPECT_FALSE(watch.onReading(reading(105, kOn)).switchOff);
    // Values unlike those before show that the event carries the tripping reading: 5.00 V times
    // 0.500 A is 2.50 W.
    const auto trip = watch.onReading(reading(110, kOn, 5.0, 0.5));
    ASSERT_TRUE(trip.switchOff);
    ASSERT_TRUE(trip.event.has_value());
    EXPECT_EQ(trip.event->kind, OutputEvent::Kind::OnTime);
    EXPECT_EQ(trip.event->what, "output switched off: on for 10 s, ONTIME is 10 s");
    // The watch switched off for a reason it knows, so there is no cause to ask the supply for.
    EXPECT_FALSE(trip.askCause);
    EXPECT_NE(describeEvent(*trip.event).find("last reading 5.00 V 0.500 A 2.50 W CV"),
              std::string::npos)
        << describeEvent(*trip.event);
    // Still on at the next reading: the off goes again, the event does not.
    const auto again = watch.onReading(reading(111, kOn));
    EXPECT_TRUE(again.switchOff);
    EXPECT_FALSE(again.event.has_value());
    // The program's own off is no event; the next on-spell counts from zero.
    watch.outputSwitched(false, 111.5);
    EXPECT_FALSE(watch.onReading(reading(112, kOff)).event.has_value());
    // Counted from the first spell this would be 100 s and trip. The new spell starts here, at
    // 200, so the limit is reached at 210.
    EXPECT_FALSE(watch.onReading(reading(200, kOn)).switchOff);
    EXPECT_TRUE(watch.onReading(reading(210, kOn)).switchOff);
}

TEST(OutputWatch, OnTimeCountsFromTheSwitchOnTheProgramWrote) {
    OutputWatch watch(onTime(3));
    watch.onReading(reading(0, kOff));
    watch.outputSwitched(true, 1.0);
    EXPECT_FALSE(watch.onReading(reading(2.0, kOn)).switchOff);
    // 3 s have passed since the write at 1.0. Counting from the first reading that showed the
    // output on, at 2.0, would give only 2 s and no switch-off.
    EXPECT_TRUE(watch.onReading(reading(4.0, kOn)).switchOff);
}

TEST(OutputWatch, PowerAboveTheLimitSwitchesOff) {
    Envelope envelope;
    envelope.powerWatts = 50.0;
    OutputWatch watch(envelope);
    EXPECT_FALSE(watch.onReading(reading(0, kOn, 10.0, 5.0)).switchOff); // 50 W is not above
    const auto trip = watch.onReading(reading(1, kOn, 10.0, 5.01));
    ASSERT_TRUE(trip.switchOff);
    ASSERT_TRUE(trip.event.has_value());
    EXPECT_EQ(trip.event->kind, OutputEvent::Kind::Power);
    EXPECT_EQ(trip.event->what, "output switched off: 50.10 W measured, POWER is 50.0 W");
}

TEST(OutputWatch, AnOutputThatGoesOffByItselfIsAnEventAskingWhy) {
    OutputWatch watch(Envelope{});
    EXPECT_FALSE(watch.onReading(reading(0, kOff)).event.has_value()); // off from the start
    watch.onReading(reading(1, kOn, 12.0, 1.0));
    watch.onReading(reading(2, kOn, 12.0, 2.0));
    const auto off = watch.onReading(reading(3, kOff));
    ASSERT_TRUE(off.event.has_value());
    EXPECT_EQ(off.event->kind, OutputEvent::Kind::WentOff);
    EXPECT_TRUE(off.askCause);
    EXPECT_FALSE(off.switchOff); // never switched back on, nor again off
    // The event keeps the last reading with the output on, 2 A at second 2; the reading that
    // revealed the loss holds only zeros.
    EXPECT_DOUBLE_EQ(off.event->last.amps, 2.0);
    // One loss gives one event, though the output still reads as off.
    EXPECT_FALSE(watch.onReading(reading(4, kOff)).event.has_value());
}

TEST(OutputWatch, AnOffTheProgramWroteIsNoEventButAnOnAfterItRearmsTheWatch) {
    OutputWatch watch(Envelope{});
    watch.onReading(reading(1, kOn));
    watch.outputSwitched(false, 1.5);
    EXPECT_FALSE(watch.onReading(reading(2, kOff)).event.has_value());
    watch.onReading(reading(3, kOn));
    watch.outputSwitched(false, 3.2);
    watch.outputSwitched(true, 3.4); // switched on again before the next reading
    // The last write said on, so this off was not the program's. Had the off at 3.2 still counted
    // as expected, a real trip would have gone unreported.
    EXPECT_TRUE(watch.onReading(reading(4, kOff)).event.has_value());
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Copies only the frame's used length, so the bytes are what would go on the wire, and they
// outlive the local frame.
std::vector<std::uint8_t> coilWrite(bool on) {
    const ModbusFrame frame = buildWriteCoil(1, kCoilOutput, on);
    return {frame.data(), frame.data() + frame.length};
}

TEST(OutputSwitch, RecognisedInTextLinesAndWholeCoilWritesOnly) {
    EXPECT_EQ(outputSwitchIn(bytesOf("OUT1\n")), true);
    EXPECT_EQ(outputSwitchIn(bytesOf("OUT0\n")), false);
    EXPECT_EQ(outputSwitchIn(bytesOf("OUT1\r\nOUT0\n")), false); // the last one counts
    // This query and the next contain the text OUT1, so a plain substring search would take them
    // for a switch-on.
    EXPECT_EQ(outputSwitchIn(bytesOf("IOUT1?\n")), std::nullopt);
    EXPECT_EQ(outputSwitchIn(bytesOf("VOUT1?\n")), std::nullopt);
    EXPECT_EQ(outputSwitchIn(bytesOf("OUT?\n")), std::nullopt);
    EXPECT_EQ(outputSwitchIn(coilWrite(true)), true);
    EXPECT_EQ(outputSwitchIn(coilWrite(false)), false);
    auto damaged = coilWrite(false);
    // One flipped bit leaves the frame at odds with its checksum, so it must not be read as a
    // switch.
    damaged.back() ^= 0x01;
    EXPECT_EQ(outputSwitchIn(damaged), std::nullopt);
    // The same kind of frame for another coil: the coil address has to be checked, not just the
    // function.
    const ModbusFrame beep = buildWriteCoil(1, kCoilBeep, false);
    EXPECT_EQ(outputSwitchIn({beep.data(), beep.data() + beep.length}), std::nullopt);
    // What one function builds the other must recognise, or the program's own off would go
    // unnoticed as a switch.
    EXPECT_EQ(outputSwitchIn(outputOffBytes(ProtocolChoice{})), false);
    EXPECT_EQ(outputOffBytes(ProtocolChoice{}), bytesOf("OUT0\n"));
    EXPECT_EQ(outputOffBytes(ProtocolChoice{SupplyProtocol::Modbus, 1, 0}), coilWrite(false));
}

} // namespace

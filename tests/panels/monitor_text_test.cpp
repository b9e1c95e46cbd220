// What the Monitor tab shows and proposes: readouts in the supply's own digits, the interval in
// the unit that reads best, the counters, and file names that sort by time.
#include "panels/monitor_text.h"

#include <gtest/gtest.h>

namespace {

// The sample time is not set here. The totals test fills in monotonicSeconds itself before it
// feeds a meter.
Reading readingOf(double volts, double amps, double watts, SupplyMode mode) {
    Reading reading;
    reading.volts = volts;
    reading.amps = amps;
    reading.watts = watts;
    reading.mode = mode;
    return reading;
}

struct ReadoutCase {
    const char* name;
    Reading reading;
    MonitorReadouts shown;
};

// Volts and watts have two decimals, amps three. The double nearest to 4.005 lies just below it,
// so two decimals give 4.00 and not 4.01.
const ReadoutCase kReadoutCases[] = {
    {"Cv",
     readingOf(12.0, 1.2, 14.4, SupplyMode::ConstantVoltage),
     {"12.00", "1.200", "14.40", "CV"}},
    {"Cc",
     readingOf(4.005, 2.0, 8.01, SupplyMode::ConstantCurrent),
     {"4.00", "2.000", "8.01", "CC"}},
    {"Off", readingOf(0.0, 0.0, 0.0, SupplyMode::Off), {"0.00", "0.000", "0.00", "OFF"}},
    {"Highest",
     readingOf(61.99, 10.999, 681.83, SupplyMode::ConstantCurrent),
     {"61.99", "10.999", "681.83", "CC"}},
};

class Readouts : public ::testing::TestWithParam<ReadoutCase> {};

TEST_P(Readouts, SupplyDigits) {
    const ReadoutCase& c = GetParam();
    const MonitorReadouts shown = readoutsOf(c.reading);
    EXPECT_EQ(shown.volts, c.shown.volts);
    EXPECT_EQ(shown.amps, c.shown.amps);
    EXPECT_EQ(shown.watts, c.shown.watts);
    EXPECT_EQ(shown.mode, c.shown.mode);
}

INSTANTIATE_TEST_SUITE_P(Cases, Readouts, ::testing::ValuesIn(kReadoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 999 and 1000 sit on either side of the switch from milliseconds to seconds. Whole seconds carry
// no decimals, 2500 gets one and 1250 gets three.
TEST(MonitorText, IntervalInItsBestUnit) {
    EXPECT_EQ(pollingText(100), "Polling every 100 ms");
    EXPECT_EQ(pollingText(999), "Polling every 999 ms");
    EXPECT_EQ(pollingText(1000), "Polling every 1 s");
    EXPECT_EQ(pollingText(2500), "Polling every 2.5 s");
    EXPECT_EQ(pollingText(1250), "Polling every 1.250 s");
    EXPECT_EQ(pollingText(60000), "Polling every 60 s");
}

TEST(MonitorText, CountsAndMessages) {
    EXPECT_EQ(missedText(0), "0 missed");
    EXPECT_EQ(missedText(3), "3 missed");
    EXPECT_EQ(recordingText("run.csv", 1), "Recording to run.csv: 1 row");
    EXPECT_EQ(recordingText("run.csv", 36000), "Recording to run.csv: 36000 rows");
    EXPECT_EQ(pausedText("VOUT1?: no answer within 300 ms (5 polls in a row)"),
              "Polling paused: VOUT1?: no answer within 300 ms (5 polls in a row). Press Start to "
              "try again.");
}

TEST(MonitorText, TotalsAndStatistics) {
    // Decimals drop as the total grows: 12.3456 keeps three, 123.456 two and 1234.56 one, which is
    // five significant digits each time.
    EXPECT_EQ(totalText(0.0), "0.0000");
    EXPECT_EQ(totalText(0.01234), "0.0123");
    EXPECT_EQ(totalText(12.3456), "12.346");
    EXPECT_EQ(totalText(123.456), "123.46");
    EXPECT_EQ(totalText(1234.56), "1234.6");

    EnergyMeter meter;
    // A null reset time reads as "since start", and a meter without readings shows dashes instead
    // of zeros.
    MonitorTotals totals = totalsOf(meter, nullptr);
    EXPECT_EQ(totals.energy, "0.0000 Wh");
    EXPECT_EQ(totals.since, "since start");
    EXPECT_EQ(totals.volts, "V  min -  max -  mean -");

    meter.setInterval(1.0);
    Reading reading = readingOf(12.0, 2.0, 24.0, SupplyMode::ConstantVoltage);
    // With a 1 s interval, the step from 2 to 60 counts as a gap. The known steps are 0-1 and 1-2
    // at 2 A and 60-61 at 1 A.
    for (const double t : {0.0, 1.0, 2.0, 60.0, 61.0}) {
        reading.monotonicSeconds = t;
        reading.amps = t < 10 ? 2.0 : 1.0;
        reading.watts = reading.volts * reading.amps;
        meter.add(reading);
    }
    const LocalTime reset{2024, 5, 1, 4, 3, 7, 999, 120};
    totals = totalsOf(meter, &reset);
    // 2 s at 2 A and 1 s at 1 A are known; the 58 s between are not.
    EXPECT_EQ(totals.charge, "0.0014 Ah");
    // Charge is 2 + 2 + 1 = 5 As, or 5 / 3600 = 0.0014 Ah. Energy is 24 + 24 + 12 = 60 Ws, or
    // 0.0167 Wh.
    EXPECT_EQ(totals.energy, "0.0167 Wh");
    EXPECT_EQ(totals.since, "since 04:03:07, 58.0 s unknown in 1 gap");
    EXPECT_EQ(totals.volts, "V  min 12.00  max 12.00  mean 12.00");
    // The mean is weighted by known time: 5 As over 3 s is 1.667 A, where a plain average of the
    // five readings would give 1.6.
    EXPECT_EQ(totals.amps, "I  min 1.000  max 2.000  mean 1.667");
    EXPECT_EQ(totals.watts, "P  min 12.00  max 24.00  mean 20.00");
}

TEST(MonitorText, FileNamesFromTheLocalTime) {
    // Each part is padded with zeros to a fixed width, so sorting by name is sorting by time. The
    // last two fields, 999 and 120, don't appear in the name.
    const LocalTime time{2024, 5, 1, 4, 3, 7, 999, 120};
    EXPECT_EQ(recordingFileName(time), "tavrin-20240501-040307.csv");
    EXPECT_EQ(trafficLogFileName(time), "tavrin-traffic-20240501-040307.log");
    // The -300 in the last field must not shift the clock time or the date, even one second before
    // the new year.
    const LocalTime lastSecond{2023, 12, 31, 23, 59, 59, 0, -300};
    EXPECT_EQ(recordingFileName(lastSecond), "tavrin-20231231-235959.csv");
}

} // namespace

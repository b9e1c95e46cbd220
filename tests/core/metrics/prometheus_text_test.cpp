/*
 * Checks the Prometheus text made from a bench snapshot: the values of a bench with a reading,
 * what is left out when something is not known, and the spelling of labels and infinity. The tests
 * build a snapshot, some from sampleBench, pass it to prometheusText and search the result for
 * whole sample lines. The order of the lines is therefore not checked.
 */
#include "core/metrics/prometheus_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// The current setpoint is left unset on purpose; a test relies on its metric being absent.
BenchSnapshot sampleBench() {
    BenchSnapshot bench;
    bench.supply = "bench-1";
    bench.port = "/dev/ttyUSB0";
    bench.linkUp = true;
    Reading r;
    r.volts = 12.0;
    r.amps = 1.25;
    r.watts = 15.0;
    r.mode = SupplyMode::ConstantVoltage;
    bench.last = r;
    bench.lastAgeSeconds = 0.5;
    bench.setVolts = 12.0;
    bench.energyJoules = 3600.5;
    bench.chargeCoulombs = 0.1;
    bench.readings = 42;
    bench.misses = 3;
    return bench;
}

TEST(PrometheusText, EveryKnownValueOnceWithItsLabelsAndType) {
    const std::string text = prometheusText(sampleBench());
    const std::string labels = "{supply=\"bench-1\",port=\"/dev/ttyUSB0\"}";
    // The mode is shown as one series per mode, with 1 for the present one and 0 for the others,
    // so CV here needs all three lines.
    for (const std::string& line : std::vector<std::string>{
             "# TYPE tavrin_link_up gauge",
             "tavrin_link_up" + labels + " 1",
             "tavrin_output_volts" + labels + " 12",
             "tavrin_output_amperes" + labels + " 1.25",
             "tavrin_output_watts" + labels + " 15",
             "tavrin_output_on" + labels + " 1",
             "tavrin_regulation_mode{supply=\"bench-1\",port=\"/dev/ttyUSB0\",mode=\"CV\"} 1",
             "tavrin_regulation_mode{supply=\"bench-1\",port=\"/dev/ttyUSB0\",mode=\"CC\"} 0",
             "tavrin_regulation_mode{supply=\"bench-1\",port=\"/dev/ttyUSB0\",mode=\"OFF\"} 0",
             "tavrin_reading_age_seconds" + labels + " 0.5",
             "tavrin_setpoint_volts" + labels + " 12",
             "# TYPE tavrin_energy_joules_total counter",
             "tavrin_energy_joules_total" + labels + " 3600.5",
             "tavrin_charge_coulombs_total" + labels + " 0.1",
             "tavrin_readings_total" + labels + " 42",
             "tavrin_missed_readings_total" + labels + " 3",
         }) {
        // The added line end closes the value: without it an expected " 12" would also be found in
        // " 12.5".
        EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
    }
    // The current setpoint was not read: left out, never shown as 0.
    EXPECT_EQ(text.find("tavrin_setpoint_amperes"), std::string::npos);
}

// Link state and counters have a true value from the start, so they appear as 0; a measured value
// shown as 0 would look like a real reading.
TEST(PrometheusText, NoReadingYetShowsTheLinkAndTheCountersOnly) {
    BenchSnapshot bench;
    bench.supply = "b";
    bench.port = "p";
    const std::string text = prometheusText(bench);
    EXPECT_NE(text.find("tavrin_link_up{supply=\"b\",port=\"p\"} 0\n"), std::string::npos);
    EXPECT_NE(text.find("tavrin_readings_total{supply=\"b\",port=\"p\"} 0\n"), std::string::npos);
    // The search is for the bare name, so a "# TYPE" line without samples would fail too.
    EXPECT_EQ(text.find("tavrin_output_volts"), std::string::npos);
    EXPECT_EQ(text.find("tavrin_regulation_mode"), std::string::npos);
}

TEST(PrometheusText, LabelValuesAreEscapedAndInfinityIsSpelledAsTheFormatSays) {
    // Seven characters become ten: the backslash, the quote and the line end each turn into two.
    EXPECT_EQ(escapeLabelValue("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
    BenchSnapshot bench = sampleBench();
    // A raw line end in the label would cut the sample line in two, and a raw quote would end the
    // label early.
    bench.supply = "lab \"A\"\nbench";
    // The format spells it "+Inf", whereas printf would write "inf".
    bench.lastAgeSeconds = std::numeric_limits<double>::infinity();
    const std::string text = prometheusText(bench);
    EXPECT_NE(text.find("tavrin_output_amperes{supply=\"lab \\\"A\\\"\\nbench\","
                        "port=\"/dev/ttyUSB0\"} 1.25\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("tavrin_reading_age_seconds{supply=\"lab \\\"A\\\"\\nbench\","
                        "port=\"/dev/ttyUSB0\"} +Inf\n"),
              std::string::npos)
        << text;
}

} // namespace

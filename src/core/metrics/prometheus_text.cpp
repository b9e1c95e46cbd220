/*
 * Turns one bench snapshot into the text a Prometheus scrape receives. prometheusText() walks the
 * snapshot and feeds an Exposition, which appends metric families and samples to one string and
 * puts the same supply and port labels on each sample. Optional parts of the snapshot decide which
 * families appear; the link state and the totals are written in every case.
 */
#include "core/metrics/prometheus_text.h"

#include "core/protocol/supply_mode.h"

#include <array>
#include <charconv>
#include <cmath>

namespace {

// The shortest text that gives the double back unchanged, with a point whatever the process's
// locale; the format's own words for what is not a finite number.
std::string sampleValue(double value) {
    // std::to_chars would write "nan" and "inf", so these values are handled before it.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
    // the conversion cannot run out of room and its error code needs no test.
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), written.ptr);
}

// Collects the text. The common labels are escaped and joined once, in the constructor, and reused
// for each sample.
class Exposition {
public:
    explicit Exposition(const BenchSnapshot& bench)
        : m_labels("supply=\"" + escapeLabelValue(bench.supply) + "\",port=\"" +
                   escapeLabelValue(bench.port) + "\"") {}

    // One metric family with one sample.
    void add(const char* name, const char* type, const char* help, double value) {
        family(name, type, help);
        sample(name, "", value);
    }
    // The format allows one HELP and one TYPE line per metric name, so a family with several
    // samples calls this once and then sample() for each.
    void family(const char* name, const char* type, const char* help) {
        m_text += std::string("# HELP ") + name + " " + help + "\n";
        m_text += std::string("# TYPE ") + name + " " + type + "\n";
    }
    // moreLabels is empty or starts with its own comma, since it follows the common labels
    // directly: ",mode=\"CV\"" gives {supply="bench-1",port="/dev/ttyUSB0",mode="CV"}.
    void sample(const char* name, const std::string& moreLabels, double value) {
        m_text +=
            std::string(name) + "{" + m_labels + moreLabels + "} " + sampleValue(value) + "\n";
    }
    // Moves the text out, so this is the last call on the object.
    std::string take() { return std::move(m_text); }

private:
    std::string m_labels;
    std::string m_text;
};

} // namespace

std::string escapeLabelValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        // Each character is looked at once, so the backslashes added here are not escaped again:
        // \\.\COM10 becomes \\\\.\\COM10.
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string prometheusText(const BenchSnapshot& bench) {
    Exposition out(bench);
    out.add("tavrin_link_up", "gauge", "Whether the port to the supply is open (1) or not (0).",
            bench.linkUp ? 1.0 : 0.0);
    if (bench.last) {
        const Reading& r = *bench.last;
        out.add("tavrin_output_volts", "gauge", "Output voltage, as last read.", r.volts);
        out.add("tavrin_output_amperes", "gauge", "Output current, as last read.", r.amps);
        out.add("tavrin_output_watts", "gauge", "Output power, as last read.", r.watts);
        out.add("tavrin_output_on", "gauge", "Whether the output is on (1) or off (0).",
                r.mode == SupplyMode::Off ? 0.0 : 1.0);
        out.family("tavrin_regulation_mode", "gauge",
                   "1 for the mode the output is in (CV, CC or OFF), 0 for the others.");
        constexpr std::array<SupplyMode, 3> kModes = {SupplyMode::ConstantVoltage,
                                                      SupplyMode::ConstantCurrent, SupplyMode::Off};
        // One sample per mode keeps each series present when the mode changes: in constant current
        // the three values are 0, 1 and 0.
        for (const SupplyMode mode : kModes) {
            out.sample("tavrin_regulation_mode", ",mode=\"" + std::string(modeName(mode)) + "\"",
                       r.mode == mode ? 1.0 : 0.0);
        }
        out.add("tavrin_reading_age_seconds", "gauge", "Time since the last reading was taken.",
                bench.lastAgeSeconds);
    }
    // The setpoints do not depend on a reading: each is written as soon as it is known, even
    // before the first reading.
    if (bench.setVolts)
        out.add("tavrin_setpoint_volts", "gauge", "Voltage setpoint the supply holds.",
                *bench.setVolts);
    if (bench.setAmps)
        out.add("tavrin_setpoint_amperes", "gauge", "Current setpoint the supply holds.",
                *bench.setAmps);
    out.add("tavrin_energy_joules_total", "counter",
            "Energy delivered by the output since the readings began.", bench.energyJoules);
    out.add("tavrin_charge_coulombs_total", "counter",
            "Charge delivered by the output since the readings began.", bench.chargeCoulombs);
    // The conversion to double is exact for counts up to 2^53.
    out.add("tavrin_readings_total", "counter", "Polls of the supply that were answered.",
            static_cast<double>(bench.readings));
    out.add("tavrin_missed_readings_total", "counter",
            "Polls of the supply that were not answered in time.",
            static_cast<double>(bench.misses));
    return out.take();
}

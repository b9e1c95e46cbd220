/*
 * Builds the strings of the Monitor tab and the file names for recordings and traffic logs from
 * readings, meter totals and local times. Every function works from its arguments alone, so the
 * caller decides when a text is refreshed. Measured numbers go through fixedText, with the
 * decimals of the quantity or, for totals, decimals chosen by size.
 */
#include "panels/monitor_text.h"

#include "core/protocol/text_commands.h"
#include "core/text/number_text.h"

#include <cmath>
#include <cstdio>

namespace {

// "20240501-140307"
std::string stamp(const LocalTime& time) {
    // Zero-padded fields from year down to second make names with the same prefix sort by time.
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", time.year, time.month, time.day,
                  time.hour, time.minute, time.second);
    return text;
}

} // namespace

MonitorReadouts readoutsOf(const Reading& reading) {
    return {fixedText(reading.volts, kVoltageDecimals), fixedText(reading.amps, kCurrentDecimals),
            fixedText(reading.watts, kPowerDecimals), std::string(modeName(reading.mode))};
}

std::string missedText(std::uint64_t misses) {
    return std::to_string(misses) + " missed";
}

std::string pollingText(int intervalMs) {
    std::string every;
    if (intervalMs < 1000)
        every = std::to_string(intervalMs) + " ms";
    else if (intervalMs % 1000 == 0)
        every = std::to_string(intervalMs / 1000) + " s";
    else if (intervalMs % 100 == 0)
        every = fixedText(intervalMs / 1000.0, 1) + " s";
    else
        every = fixedText(intervalMs / 1000.0, 3) + " s";
    return "Polling every " + every;
}

std::string totalText(double value) {
    // The magnitude picks the decimals, so a negative total is shown as finely as a positive one:
    // 12.3456 and -12.3456 both get three.
    const double size = std::abs(value);
    const int decimals = size < 10.0 ? 4 : size < 100.0 ? 3 : size < 1000.0 ? 2 : 1;
    return fixedText(value, decimals);
}

MonitorTotals totalsOf(const EnergyMeter& meter, const LocalTime* resetAt) {
    MonitorTotals totals;
    totals.energy = totalText(meter.energyWh()) + " Wh";
    totals.charge = totalText(meter.chargeAh()) + " Ah";
    if (resetAt != nullptr) {
        char clock[16];
        std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", resetAt->hour, resetAt->minute,
                      resetAt->second);
        totals.since = std::string("since ") + clock;
    } else {
        totals.since = "since start";
    }
    // Added after either form of the text, so time that was not integrated shows with or without a
    // reset.
    if (meter.gaps() > 0)
        totals.since += ", " + fixedText(meter.unknownSeconds(), 1) + " s unknown in " +
                        std::to_string(meter.gaps()) + (meter.gaps() == 1 ? " gap" : " gaps");
    const auto line = [&meter](const char* name, const QuantityStats& stats, int decimals) {
        // Before the first reading the statistics are not looked at, and dashes stand in for all
        // three.
        if (meter.readings() == 0)
            return std::string(name) + "  min -  max -  mean -";
        return std::string(name) + "  min " + fixedText(stats.min, decimals) + "  max " +
               fixedText(stats.max, decimals) + "  mean " + fixedText(stats.mean, decimals);
    };
    totals.volts = line("V", meter.volts(), kVoltageDecimals);
    totals.amps = line("I", meter.amps(), kCurrentDecimals);
    totals.watts = line("P", meter.watts(), kPowerDecimals);
    return totals;
}

std::string pausedText(const std::string& reason) {
    return "Polling paused: " + reason + ". Press Start to try again.";
}

std::string recordingText(const std::string& fileName, std::uint64_t rows) {
    return "Recording to " + fileName + ": " + std::to_string(rows) +
           (rows == 1 ? " row" : " rows");
}

std::string recordingFileName(const LocalTime& time) {
    return "tavrin-" + stamp(time) + ".csv";
}

std::string trafficLogFileName(const LocalTime& time) {
    return "tavrin-traffic-" + stamp(time) + ".log";
}

#include "panels/monitor_text.h"

#include "core/protocol/text_commands.h"
#include "core/text/number_text.h"

#include <cstdio>

namespace {

// "20240501-140307"
std::string stamp(const LocalTime& time) {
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

#pragma once

#include "core/monitor/energy_meter.h"
#include "core/monitor/reading.h"
#include "core/text/local_time.h"

#include <cstdint>
#include <string>

// What the Monitor tab and the traffic log box show and propose, kept without Qt.

// The large readouts of one reading: the digits the supply's own queries answer with ("12.00",
// "2.000", "24.00") and its mode ("CV", "CC", "OFF").
struct MonitorReadouts {
    std::string volts;
    std::string amps;
    std::string watts;
    std::string mode;
};
MonitorReadouts readoutsOf(const Reading& reading);

// The totals since the start of the run or the last reset, as the tab shows them.
struct MonitorTotals {
    std::string energy; // "0.1234 Wh", "12.345 Wh", "1234.5 Wh"
    std::string charge; // "0.0102 Ah"
    // "since start", "since 14:03:07"; with the time not integrated where there is some:
    // "since 14:03:07, 12.3 s unknown in 2 gaps".
    std::string since;
    // "V  min 11.98  max 12.02  mean 12.00", with I and P alike in the supply's decimals; "-"
    // for each before the first reading.
    std::string volts;
    std::string amps;
    std::string watts;
};
// resetAt: the local time of the last reset, none since the start.
MonitorTotals totalsOf(const EnergyMeter& meter, const LocalTime* resetAt);
// Wh or Ah with four significant decimals while small: "0.0123", "1.2346", "12.346", "1234.6".
std::string totalText(double value);

// "1 missed", "3 missed": polls that gave no reading since Start.
std::string missedText(std::uint64_t misses);
// "Polling every 500 ms", "Polling every 2 s", "Polling every 1.5 s".
std::string pollingText(int intervalMs);
// Polling gave up after polls in a row without a reading: the poller's reason and what to do.
std::string pausedText(const std::string& reason);
// "Recording to NAME: 12 rows" (the file's name only; the tooltip has the path).
std::string recordingText(const std::string& fileName, std::uint64_t rows);

// The names proposed for a new file, from the local time it is asked for:
// "tavrin-20240501-140307.csv" and "tavrin-traffic-20240501-140307.log".
std::string recordingFileName(const LocalTime& time);
std::string trafficLogFileName(const LocalTime& time);

// Messages of the tab, shown in its status line.
inline constexpr char kPortNotOpenText[] =
    "The port is not open: open it on the \"Serial Debuger\" tab, then press Start.";
inline constexpr char kPortClosedText[] = "Polling stopped: the port closed.";
inline constexpr char kModeChangedText[] =
    "Polling stopped: the command set changed. Press Start to poll in the new one.";
inline constexpr char kStoppedText[] = "Polling stopped.";
inline constexpr char kInvalidSlaveText[] =
    "Modbus slave address unusable: set \"ModBus RS485_ID:\" to 1 to 247, then press Start.";
inline constexpr char kNoFloatOrderText[] =
    "No float byte order chosen: pick one in the Modbus panel, then press Start.";

#pragma once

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

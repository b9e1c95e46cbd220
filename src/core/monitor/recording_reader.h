#pragma once

#include "core/monitor/reading_series.h"
#include "core/protocol/supply_mode.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// One row of a recording as it was written.
struct RecordedRow {
    std::string time; // the wall time column as it stands
    double seconds = 0.0;
    double volts = 0.0;
    double amps = 0.0;
    double watts = 0.0;
    SupplyMode mode = SupplyMode::Off;
    // Files written before these columns existed have none.
    std::optional<double> energyWh;
    std::optional<double> chargeAh;
    std::string marker;
};

// A recording read back: the rows that could be read, how many could not, and why the file could
// not be read at all where it could not.
struct Recording {
    std::vector<RecordedRow> rows;
    std::size_t badRows = 0;
    std::string error;
    // The median time between rows (the poll interval as it was), 0 with fewer than two rows.
    double typicalInterval() const;
};

// Reads a CSV file the Monitor tab or tavrin-cli wrote: a header starting with the six columns
// time,seconds,voltage_V,current_A,power_W,mode and optionally energy_Wh,charge_Ah,marker after
// them. Numbers are read with a decimal point whatever the locale. A row that does not read (a
// partial last line, a number that is none) is counted in badRows and left out.
Recording readRecording(const std::string& path);

// The fields of one CSV line: commas separate, a field in double quotes may hold commas and
// doubled quotes.
std::vector<std::string> csvFields(const std::string& line);

// The rows into a plot's series: readings further apart than `gapIntervals` typical intervals
// leave a break, as the live plot does for missed polls. The series is cleared first.
void fillSeries(const Recording& recording, ReadingSeries& series, double gapIntervals);

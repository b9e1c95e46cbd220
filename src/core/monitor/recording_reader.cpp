/*
 * Turns a recorded CSV file back into rows and hands them to a plot series. readRecording checks
 * the header, then sends each line through csvFields and rowOf; a line that gives no usable row
 * only raises a count, while a file that fails earlier comes back with an error text and no rows.
 * fillSeries works on the finished recording and takes its gap limit from typicalInterval.
 */
#include "core/monitor/recording_reader.h"

#include "core/text/number_text.h"

#include <algorithm>
#include <fstream>

namespace {

constexpr const char* kFirstColumns = "time,seconds,voltage_V,current_A,power_W,mode";

// Compares with the names modeName gives, letter for letter, so renaming a mode there makes rows
// written under the old name unreadable.
std::optional<SupplyMode> modeOf(const std::string& text) {
    for (const SupplyMode mode :
         {SupplyMode::Off, SupplyMode::ConstantVoltage, SupplyMode::ConstantCurrent}) {
        if (text == modeName(mode))
            return mode;
    }
    return std::nullopt;
}

std::optional<RecordedRow> rowOf(const std::vector<std::string>& fields, bool hasTotals) {
    if (fields.size() < 6)
        return std::nullopt;
    RecordedRow row;
    row.time = fields[0];
    const auto seconds = finiteNumber(fields[1]);
    const auto volts = finiteNumber(fields[2]);
    const auto amps = finiteNumber(fields[3]);
    const auto watts = finiteNumber(fields[4]);
    const auto mode = modeOf(fields[5]);
    if (!seconds || !volts || !amps || !watts || !mode)
        return std::nullopt;
    row.seconds = *seconds;
    row.volts = *volts;
    row.amps = *amps;
    row.watts = *watts;
    row.mode = *mode;
    // A total that is no number stays empty and the row is kept; only the first six fields can
    // reject a row.
    if (hasTotals && fields.size() >= 8) {
        row.energyWh = finiteNumber(fields[6]);
        row.chargeAh = finiteNumber(fields[7]);
    }
    if (hasTotals && fields.size() >= 9)
        row.marker = fields[8];
    return row;
}

} // namespace

std::vector<std::string> csvFields(const std::string& line) {
    // Starting with one empty field keeps fields.back() valid; an empty line therefore yields one
    // empty field, not none.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // The second quote of a doubled pair is skipped here, or it would end the field.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    return fields;
}

double Recording::typicalInterval() const {
    if (rows.size() < 2)
        return 0.0;
    std::vector<double> steps;
    steps.reserve(rows.size() - 1);
    for (std::size_t i = 1; i < rows.size(); ++i)
        steps.push_back(rows[i].seconds - rows[i - 1].seconds);
    // A pause does not move the median: steps of 1, 1, 30 and 1 s give 1 s, where the mean would
    // be 8.25 s. With an even count this is the upper of the two middle steps.
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    return steps[steps.size() / 2];
}

Recording readRecording(const std::string& path) {
    Recording recording;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        recording.error = path + ": cannot be opened";
        return recording;
    }
    std::string line;
    if (!std::getline(in, line)) {
        recording.error = path + ": empty";
        return recording;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Searching backwards from position 0 can match only there, so this tests for a prefix and
    // further columns may follow.
    if (line.rfind(kFirstColumns, 0) != 0) {
        recording.error = path + ": not a monitor recording (its first line is not \"" +
                          std::string(kFirstColumns) + "...\")";
        return recording;
    }
    const bool hasTotals = line.find(",energy_Wh,charge_Ah") != std::string::npos;
    while (std::getline(in, line)) {
        if (line.empty() || line == "\r")
            continue;
        const auto row = rowOf(csvFields(line), hasTotals);
        // Rows never go back in time; one that does is not a row of this run.
        if (!row || (!recording.rows.empty() && row->seconds < recording.rows.back().seconds)) {
            ++recording.badRows;
            continue;
        }
        recording.rows.push_back(*row);
    }
    return recording;
}

void fillSeries(const Recording& recording, ReadingSeries& series, double gapIntervals) {
    series.clear();
    // With rows 1 s apart and gapIntervals 3, the limit is 3 s: a step from 10 to 14 s breaks the
    // trace, one from 10 to 13 s does not. A limit of 0 never breaks it.
    const double limit = gapIntervals * recording.typicalInterval();
    double last = 0.0;
    for (const RecordedRow& row : recording.rows) {
        if (!series.empty() && limit > 0.0 && row.seconds - last > limit)
            series.breakTrace();
        series.append(row.seconds, row.volts, row.amps, row.watts, row.mode);
        last = row.seconds;
    }
}

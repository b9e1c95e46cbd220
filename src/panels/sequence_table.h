#pragma once

#include "core/sequence/step_file.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The Sequence tab's table of steps as the text of a step file, and back. The table has one
// column per column of the file, in this order; the header is line 1 and table row r is line r + 2,
// so that what the parser says of a line and a column points at a cell.
inline constexpr std::array<std::string_view, 10> kSequenceColumns = {
    "voltage", "current", "output",     "ramp",   "hold",
    "until",   "timeout", "on_timeout", "repeat", "note"};

using SequenceRow = std::array<std::string, kSequenceColumns.size()>;
using SequenceRows = std::vector<SequenceRow>;

// The header and one line per row, the cells separated by commas and quoted where they hold a
// separator, a quote or a leading '#'; a line break inside a cell becomes a blank.
std::string sequenceTableText(const SequenceRows& rows);

struct SequenceCell {
    int row = 0;
    int column = 0; // of the table; the last cell when the column lies beyond the line's end
};

// The cell of the table that a line and column of sequenceTableText(rows) fall in; nothing for
// the header or a line the table does not have.
std::optional<SequenceCell> sequenceCellAt(const SequenceRows& rows, int line, int column);

// A file's steps as rows (comments and blank lines are not kept).
SequenceRows sequenceRowsOf(const StepFile& file);

// The battery-charge template: the current limited to `ccAmps` until the voltage reaches
// `cvVolts`, then held there until the current falls below `taperAmps`; a charge that has not
// tapered within `timeout` (a time as the file writes it) fails, and the output goes off at the
// end.
SequenceRows batteryChargeRows(std::string_view ccAmps, std::string_view cvVolts,
                               std::string_view taperAmps, std::string_view timeout);

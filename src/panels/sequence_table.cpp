/*
 * Writes the table's rows as step-file text, finds the cell that a line and column of that text
 * fall in, and reads a step file back into rows. Writing and finding both go through cellText, so
 * the widths counted are the widths written; a change to the quoting has to stay in that one
 * function. Reading goes through writeStepFile's text and places each cell by its header name.
 */
#include "panels/sequence_table.h"

#include <algorithm>

namespace {

std::string cellText(std::string_view cell) {
    std::string text(cell);
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    // A '#' behind leading blanks or tabs counts as leading too, so "  #x" is quoted as well.
    const std::size_t first = text.find_first_not_of(" \t");
    const bool comment = first != std::string::npos && text[first] == '#';
    if (!comment && text.find_first_of(",;\"") == std::string::npos)
        return text;
    // A quote inside the cell is doubled: a "b" becomes "a ""b""", which splitLine undoes.
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Characters, not bytes: a column counts the characters of its line.
int characters(std::string_view text) {
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
        // UTF-8 continuation bytes have 10 as their top bits and are left out, so a two-byte
        // letter counts as one character.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The cells of one line as writeStepFile writes them: commas, and double quotes around a cell.
std::vector<std::string> splitLine(std::string_view line) {
    // Starting with one cell makes an empty line one empty cell.
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // The doubled quote has to be tested before the closing one, or the cell would end in
            // its middle.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cells.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cells.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    return cells;
}

} // namespace

std::string sequenceTableText(const SequenceRows& rows) {
    std::string text;
    for (std::size_t c = 0; c < kSequenceColumns.size(); ++c) {
        text += c == 0 ? "" : ",";
        text += kSequenceColumns[c];
    }
    text += '\n';
    for (const SequenceRow& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            text += c == 0 ? "" : ",";
            text += cellText(row[c]);
        }
        text += '\n';
    }
    return text;
}

std::optional<SequenceCell> sequenceCellAt(const SequenceRows& rows, int line, int column) {
    const int row = line - 2;
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return std::nullopt;
    int end = 0; // the last character of the cell and its comma
    const SequenceRow& cells = rows[static_cast<std::size_t>(row)];
    for (std::size_t c = 0; c < cells.size(); ++c) {
        // With the cells "12" and "2", end is 3 and then 5: columns up to 3 belong to the first
        // cell, its comma included, and 4 and 5 to the second.
        end += characters(cellText(cells[c])) + 1;
        if (column <= end)
            return SequenceCell{row, static_cast<int>(c)};
    }
    return SequenceCell{row, static_cast<int>(cells.size()) - 1};
}

SequenceRows sequenceRowsOf(const StepFile& file) {
    const std::string text = writeStepFile(file);
    std::vector<std::string> header;
    SequenceRows rows;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::vector<std::string> cells =
            splitLine(std::string_view(text).substr(start, end - start));
        start = end + 1;
        // splitLine gives at least one cell, so the header is empty only before the first line.
        if (header.empty()) {
            header = std::move(cells);
            continue;
        }
        SequenceRow row;
        for (std::size_t c = 0; c < cells.size() && c < header.size(); ++c) {
            // Looked up by name, so the file's columns may come in another order; a name the table
            // lacks is skipped, and a table column the file lacks stays empty.
            const auto at = std::find(kSequenceColumns.begin(), kSequenceColumns.end(), header[c]);
            if (at != kSequenceColumns.end())
                row[static_cast<std::size_t>(at - kSequenceColumns.begin())] = cells[c];
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

SequenceRows batteryChargeRows(std::string_view ccAmps, std::string_view cvVolts,
                               std::string_view taperAmps, std::string_view timeout) {
    // The indices follow kSequenceColumns (5 is until, 6 timeout, 7 on_timeout, 9 note), so
    // reordering that array means changing them too. Cells not set here stay empty.
    SequenceRow charge;
    charge[0] = cvVolts;
    charge[1] = ccAmps;
    charge[2] = "on";
    charge[5] = "I<" + std::string(taperAmps);
    charge[6] = timeout;
    charge[7] = "fail";
    charge[9] = "CC then CV to the taper";
    SequenceRow off;
    off[2] = "off";
    off[9] = "charged";
    return {charge, off};
}

/*
 * Turns the text of a step table into a StepFile and back again. Reader::run takes the lines in
 * order: the first one that is not skipped fixes the separator and m_columns, and the rows after
 * it are split the same way and read cell by cell against those columns, so readHeader has to
 * succeed before readStep can run. Checks within one row are made in readStep, while groups, which
 * span rows, are followed in run. A failure travels up as false with a filled StepFileError, and
 * run returns at the first one without setting the file. writeStepFile goes the other way, with a
 * fixed column order and commas.
 */
#include "core/sequence/step_file.h"

#include "core/protocol/setpoint.h"
#include "core/protocol/text_commands.h"
#include "core/text/code_page.h"
#include "core/text/number_text.h"

#include <array>
#include <cctype>
#include <cmath>

namespace {

// Longer than any test wants, short enough that a typing slip ("3000h") is caught.
constexpr double kLongestSeconds = 30.0 * 24 * 3600;
// Has seven digits, and the length test on the repeat cell in readStep relies on that: a larger
// limit with more digits needs that test changed too.
constexpr long kMostRepeats = 1000000;

enum class Column { Voltage, Current, Output, Ramp, Hold, Until, Timeout, OnTimeout, Repeat, Note };

struct ColumnName {
    std::string_view name;
    Column column;
};

// The names are in lower case because readHeader lowers a header cell before comparing. A new
// column needs an enumerator, an entry here with the array size raised, a case in readStep, and
// its place in both the header text and the row output of writeStepFile.
constexpr std::array<ColumnName, 10> kColumns = {{
    {"voltage", Column::Voltage},
    {"current", Column::Current},
    {"output", Column::Output},
    {"ramp", Column::Ramp},
    {"hold", Column::Hold},
    {"until", Column::Until},
    {"timeout", Column::Timeout},
    {"on_timeout", Column::OnTimeout},
    {"repeat", Column::Repeat},
    {"note", Column::Note},
}};

// One cell with quotes and outer blanks already removed. The column counts from 1 and points at
// the first character that is not a blank, or at the opening quote, so a message leads to the
// content and not to the padding before it.
struct Cell {
    std::string text;
    int column = 1;
};

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 have where char is signed. The result has the same length as the input, and
// parseSeconds relies on that when it cuts the suffix off the original text.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Returns a view into the caller's text, so it lives no longer than that text. A carriage return
// is removed at the end only.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Splits one line into cells; a quoted cell may hold the separator and "" for a quote. False, with
// the column, when a quote is not closed.
bool splitLine(std::string_view line, char separator, std::vector<Cell>& cells, int& badColumn) {
    cells.clear();
    std::size_t at = 0;
    // Each pass takes one cell and ends at a separator or at the end of the line. After a trailing
    // separator one more pass runs with nothing left, so "5," gives two cells, the second empty,
    // and an empty line gives one empty cell.
    while (true) {
        Cell cell;
        cell.column = static_cast<int>(at) + 1;
        std::size_t start = at;
        while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
            ++start;
        if (start < line.size() && line[start] == '"') {
            std::size_t i = start + 1;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '"') {
                    // A doubled quote is tested before a closing one, otherwise "a""b" would end
                    // after the a. Both characters are consumed and one is kept.
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        cell.text += '"';
                        i += 2;
                        continue;
                    }
                    closed = true;
                    ++i;
                    break;
                }
                cell.text += line[i++];
            }
            // The column reported is that of the opening quote, since the end of the line says
            // nothing about which quote was left open.
            if (!closed) {
                badColumn = static_cast<int>(start) + 1;
                return false;
            }
            // The search starts behind the closing quote, so separators inside the quotes are not
            // seen. Only blanks may stand before the next separator: "a"x is refused with column
            // 4, where the x stands. The quoted text itself is not trimmed.
            const std::size_t next = line.find(separator, i);
            if (!trimmed(line.substr(i, next == std::string_view::npos ? next : next - i))
                     .empty()) {
                badColumn = static_cast<int>(i) + 1;
                return false;
            }
            cell.column = static_cast<int>(start) + 1;
            cells.push_back(std::move(cell));
            if (next == std::string_view::npos)
                return true;
            at = next + 1;
            continue;
        }
        const std::size_t next = line.find(separator, at);
        const std::string_view raw =
            line.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
        cell.column = static_cast<int>(start) + 1;
        cell.text = std::string(trimmed(raw));
        cells.push_back(std::move(cell));
        if (next == std::string_view::npos)
            return true;
        at = next + 1;
    }
}

// A line of nothing but blanks and separators counts as empty, so a padded row such as ",,," does
// not become a step that changes nothing. The separator matters: with ';' in use, a lone comma is
// content.
bool isSkipped(std::string_view line, char separator) {
    const std::string_view text = trimmed(line);
    if (!text.empty() && text.front() == '#')
        return true;
    for (const char c : text) {
        if (c != separator && c != ' ' && c != '\t')
            return false;
    }
    return true;
}

// Serves one text only: run() does not reset m_columns, so a second call would find the header's
// columns already taken. The text is held as a view and must outlive the reader.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    StepFileParse run() {
        StepFileParse result;
        std::size_t at = 0;
        int lineNumber = 0;
        bool header = false;
        StepFile file;
        std::optional<std::size_t> openGroup;
        while (at <= m_text.size()) {
            const std::size_t end = m_text.find('\n', at);
            std::string_view line = m_text.substr(
                at, end == std::string_view::npos ? std::string_view::npos : end - at);
            at = end == std::string_view::npos ? m_text.size() + 1 : end + 1;
            ++lineNumber;
            // Left in place, the mark would become part of the first column name and make it
            // unknown. Columns on this line are counted from behind it.
            if (lineNumber == 1 && line.substr(0, 3) == "\xEF\xBB\xBF")
                line.remove_prefix(3); // the byte-order mark some spreadsheets write
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (!header) {
                if (isSkipped(line, ',') && isSkipped(line, ';'))
                    continue;
                // Semicolons are chosen only when the header has one and no comma. A header with
                // both, or with neither because it names a single column, is split at commas, and
                // the choice holds for the rows that follow.
                m_separator = line.find(',') == std::string_view::npos &&
                                      line.find(';') != std::string_view::npos
                                  ? ';'
                                  : ',';
                if (!readHeader(line, lineNumber, result.error))
                    return result;
                header = true;
                continue;
            }
            if (isSkipped(line, m_separator))
                continue;
            SequenceStep step;
            if (!readStep(line, lineNumber, step, result.error))
                return result;
            // The index this step will have once it is pushed below; the first row of a group
            // therefore points at itself.
            const std::size_t index = file.steps.size();
            if (step.groupRepeat > 0) {
                if (openGroup) {
                    result.error = {lineNumber, m_repeatColumn,
                                    "a group starts inside the group of line " +
                                        std::to_string(file.steps[*openGroup].line) +
                                        " (groups do not nest)"};
                    return result;
                }
                openGroup = index;
            }
            // A repeat cell holds either a count or "end", so one row cannot both open and close a
            // group, and a group spans at least two rows.
            if (step.groupEnd && !openGroup) {
                result.error = {lineNumber, m_repeatColumn, "\"end\" without a group started"};
                return result;
            }
            // Pushed before the group is closed, so the "end" row still belongs to it. With a
            // count on step 1 and "end" on step 3, steps 0 to 4 get nothing, 1, 1, 1, nothing. One
            // entry goes in per step, which keeps groupStart and steps the same length.
            file.groupStart.push_back(openGroup);
            if (step.groupEnd)
                openGroup.reset();
            file.steps.push_back(std::move(step));
        }
        if (!header) {
            result.error = {lineNumber, 1, "no header line (voltage,current,output,...)"};
            return result;
        }
        // An open group means its first step was stored, so the index is valid here, and the
        // message can name the line where the group began instead of the end of the file.
        if (openGroup) {
            result.error = {file.steps[*openGroup].line, m_repeatColumn,
                            "the group that starts here has no \"end\""};
            return result;
        }
        if (file.steps.empty()) {
            result.error = {lineNumber, 1, "no steps"};
            return result;
        }
        result.file = std::move(file);
        return result;
    }

private:
    // Fills m_columns so that entry i is the meaning of cell i in the rows below. Names that are
    // empty, unknown or repeated are refused, the last because a later cell would otherwise
    // overwrite an earlier one in the same step.
    bool readHeader(std::string_view line, int lineNumber, StepFileError& error) {
        std::vector<Cell> cells;
        int bad = 0;
        if (!splitLine(line, m_separator, cells, bad)) {
            error = {lineNumber, bad, "a quote is not closed"};
            return false;
        }
        bool setsAnything = false;
        for (const Cell& cell : cells) {
            const std::string name = lowered(cell.text);
            const ColumnName* found = nullptr;
            for (const ColumnName& known : kColumns) {
                if (known.name == name)
                    found = &known;
            }
            if (found == nullptr) {
                error = {lineNumber, cell.column,
                         cell.text.empty() ? "a column without a name"
                                           : "unknown column \"" + cell.text + "\""};
                return false;
            }
            for (const std::optional<Column>& seen : m_columns) {
                if (seen == found->column) {
                    error = {lineNumber, cell.column, "column \"" + name + "\" given twice"};
                    return false;
                }
            }
            if (found->column == Column::Repeat)
                m_repeatColumn = cell.column;
            setsAnything = setsAnything || found->column == Column::Voltage ||
                           found->column == Column::Current || found->column == Column::Output;
            m_columns.push_back(found->column);
        }
        // A table with only columns such as hold and note could never change a setpoint or the
        // output, so it is refused before any row is read.
        if (!setsAnything) {
            error = {lineNumber, 1, "the header names no voltage, current or output column"};
            return false;
        }
        return true;
    }

    // Reads the cells in header order, then checks the combinations. Cells that are empty or
    // absent leave the step's defaults, so a row may be shorter than the header, and a row with
    // neither hold nor until holds for 0 seconds.
    bool readStep(std::string_view line, int lineNumber, SequenceStep& step, StepFileError& error) {
        std::vector<Cell> cells;
        int bad = 0;
        if (!splitLine(line, m_separator, cells, bad)) {
            error = {lineNumber, bad, "a quote is not closed"};
            return false;
        }
        step.line = lineNumber;
        if (cells.size() > m_columns.size()) {
            // Empty cells beyond the header, as spreadsheets pad rows, are harmless.
            for (std::size_t i = m_columns.size(); i < cells.size(); ++i) {
                if (!cells[i].text.empty()) {
                    error = {lineNumber, cells[i].column, "more cells than the header has columns"};
                    return false;
                }
            }
        }
        // Columns may come in any order, so no cell can be judged against another inside the loop.
        // These positions are kept for the checks after it, which then point at the cell in
        // conflict.
        int untilColumn = 0;
        int holdColumn = 0;
        int timeoutColumn = 0;
        int rampColumn = 0;
        bool holdGiven = false;
        for (std::size_t i = 0; i < cells.size() && i < m_columns.size(); ++i) {
            const Cell& cell = cells[i];
            // Returns false, so a case can record the error at the current cell and leave readStep
            // in one statement.
            const auto fail = [&](const std::string& message) {
                error = {lineNumber, cell.column, message};
                return false;
            };
            if (cell.text.empty())
                continue;
            const std::string word = lowered(cell.text);
            switch (*m_columns[i]) {
            case Column::Voltage:
            case Column::Current: {
                const bool volts = *m_columns[i] == Column::Voltage;
                const SetpointFacts& facts =
                    setpointFacts(volts ? Setpoint::Voltage : Setpoint::Current);
                const CheckedSetpoint checked = checkSetpointText(facts, utf16(cell.text));
                // Only these two outcomes end the reading. With any other the value is stored
                // together with its column, so that a later refusal can still point at the cell.
                if (checked.check == SetpointCheck::NotANumber)
                    return fail("'" + cell.text +
                                "' is not a value (digits with at most one decimal point)");
                if (checked.check == SetpointCheck::TooManyDecimals)
                    return fail(cell.text + " has more decimals than the supply takes (" +
                                std::to_string(facts.decimals) + ")");
                (volts ? step.voltage : step.current) = checked.value;
                (volts ? step.voltageColumn : step.currentColumn) = cell.column;
                break;
            }
            case Column::Output:
                if (word == "on")
                    step.output = StepOutput::On;
                else if (word == "off")
                    step.output = StepOutput::Off;
                else
                    return fail("output '" + cell.text + "': on, off or empty");
                break;
            case Column::Ramp:
                rampColumn = cell.column;
                if (word == "auto") {
                    step.autoRamp = true;
                } else {
                    // Zero is accepted here and for hold, while a timeout must be above zero.
                    step.rampSeconds = parseSeconds(cell.text);
                    if (!step.rampSeconds)
                        return fail("ramp '" + cell.text +
                                    "': seconds (e.g. 10, 1.5s, 2min) "
                                    "or auto");
                }
                break;
            case Column::Hold: {
                const std::optional<double> hold = parseSeconds(cell.text);
                if (!hold)
                    return fail("hold '" + cell.text + "': seconds (e.g. 10, 1.5s, 2min, 3h)");
                step.holdSeconds = *hold;
                holdGiven = true;
                holdColumn = cell.column;
                break;
            }
            case Column::Until: {
                const std::optional<StepCondition> condition = parseCondition(cell.text);
                if (!condition)
                    return fail("until '" + cell.text +
                                "': I<x, I>x, V<x, V>x, CC, CV, Ah>=x or Wh>=x");
                step.until = *condition;
                untilColumn = cell.column;
                break;
            }
            case Column::Timeout:
                step.timeoutSeconds = parseSeconds(cell.text);
                if (!step.timeoutSeconds || *step.timeoutSeconds <= 0.0)
                    return fail("timeout '" + cell.text + "': seconds above 0");
                timeoutColumn = cell.column;
                break;
            case Column::OnTimeout:
                if (word == "next")
                    step.nextOnTimeout = true;
                else if (word != "fail")
                    return fail("on_timeout '" + cell.text + "': fail or next");
                break;
            case Column::Repeat:
                if (word == "end") {
                    step.groupEnd = true;
                } else {
                    // Builds the count digit by digit, "12" giving 1 and then 12, and accepts it
                    // only if all characters were digits. A count of 0 is refused because
                    // groupRepeat uses 0 for "no group starts here".
                    long count = 0;
                    bool digits = !word.empty() && word.size() <= 7;
                    for (const char c : word) {
                        digits = digits && c >= '0' && c <= '9';
                        count = count * 10 + (c - '0');
                    }
                    if (!digits || count < 1 || count > kMostRepeats)
                        return fail("repeat '" + cell.text + "': a count 1.." +
                                    std::to_string(kMostRepeats) + " or end");
                    step.groupRepeat = static_cast<int>(count);
                }
                break;
            case Column::Note:
                step.note = cell.text;
                break;
            }
        }
        // Tests holdGiven and not holdSeconds, because a written hold of 0 conflicts with a
        // condition just as much and could not be told from the default.
        if (step.until.kind != ConditionKind::None && holdGiven) {
            error = {lineNumber, holdColumn,
                     "a step holds for a time or until a condition, "
                     "not both"};
            return false;
        }
        // Together with the next check this makes a condition and a timeout come as a pair: a step
        // that passes has both or neither.
        if (step.until.kind != ConditionKind::None && !step.timeoutSeconds) {
            error = {lineNumber, untilColumn, "a step with \"until\" needs a timeout"};
            return false;
        }
        if (step.until.kind == ConditionKind::None && step.timeoutSeconds) {
            error = {lineNumber, timeoutColumn, "a timeout belongs to a step with \"until\""};
            return false;
        }
        // The target must stand in the same row; a voltage set by an earlier step does not count.
        // Both a ramp time and "auto" fall under this rule.
        if ((step.rampSeconds || step.autoRamp) && !step.voltage) {
            error = {lineNumber, rampColumn, "a ramp needs a voltage to ramp to"};
            return false;
        }
        return true;
    }

    std::string_view m_text;
    char m_separator = ',';
    std::vector<std::optional<Column>> m_columns;
    int m_repeatColumn = 1;
};

} // namespace

// Strips one unit suffix, reads the rest as a number and multiplies. "500ms" leaves 500 and gives
// 0.5; "90" has no suffix and keeps the factor 1. The upper limit is applied after the
// multiplication, so 720h, exactly 2592000 seconds, passes and 721h does not.
std::optional<double> parseSeconds(std::string_view text) {
    text = trimmed(text);
    struct Unit {
        std::string_view suffix;
        double seconds;
    };
    // Longest suffixes first, so that "ms" is not read as "s".
    constexpr std::array<Unit, 4> kUnits = {
        {{"min", 60.0}, {"ms", 0.001}, {"h", 3600.0}, {"s", 1.0}}};
    double factor = 1.0;
    const std::string low = lowered(text);
    for (const Unit& unit : kUnits) {
        // The text must be longer than the suffix, so that something is left to be read as the
        // number; a bare "s" is not cut.
        if (low.size() > unit.suffix.size() &&
            low.compare(low.size() - unit.suffix.size(), unit.suffix.size(), unit.suffix) == 0) {
            factor = unit.seconds;
            // Trimmed once more, so that a blank between number and unit, as in "2 min", is
            // allowed.
            text = trimmed(text.substr(0, text.size() - unit.suffix.size()));
            break;
        }
    }
    const std::optional<double> number = finiteNumber(text, std::chars_format::fixed);
    if (!number || *number < 0.0 || *number * factor > kLongestSeconds)
        return std::nullopt;
    return *number * factor;
}

// Blanks are dropped and letters raised first, so "i < 0.05" is matched as "I<0.05". CC and CV
// must match whole, while the other forms match by prefix and need a number that is not negative
// behind it.
std::optional<StepCondition> parseCondition(std::string_view text) {
    std::string compact;
    for (const char c : text) {
        if (c != ' ' && c != '\t')
            compact += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (compact == "CC")
        return StepCondition{ConditionKind::ModeCc, 0.0};
    if (compact == "CV")
        return StepCondition{ConditionKind::ModeCv, 0.0};
    struct Form {
        std::string_view prefix;
        ConditionKind kind;
    };
    // The prefixes are in upper case to match the raised text, so "Ah>=" is found as "AH>=". None
    // of them is the start of another, so their order does not matter.
    constexpr std::array<Form, 6> kForms = {{
        {"AH>=", ConditionKind::ChargeAtLeast},
        {"WH>=", ConditionKind::EnergyAtLeast},
        {"I<", ConditionKind::CurrentBelow},
        {"I>", ConditionKind::CurrentAbove},
        {"V<", ConditionKind::VoltageBelow},
        {"V>", ConditionKind::VoltageAbove},
    }};
    for (const Form& form : kForms) {
        if (compact.rfind(form.prefix, 0) != 0)
            continue;
        const std::optional<double> value = finiteNumber(
            std::string_view(compact).substr(form.prefix.size()), std::chars_format::fixed);
        if (!value || *value < 0.0)
            return std::nullopt;
        return StepCondition{form.kind, *value};
    }
    return std::nullopt;
}

// Gives text in a form that parseCondition takes. The kind None yields an empty string, which
// writeStepFile puts out as an empty until cell.
std::string conditionText(const StepCondition& condition) {
    switch (condition.kind) {
    case ConditionKind::None:
        return "";
    case ConditionKind::CurrentBelow:
        return "I<" + fixedText(condition.value, kCurrentDecimals);
    case ConditionKind::CurrentAbove:
        return "I>" + fixedText(condition.value, kCurrentDecimals);
    case ConditionKind::VoltageBelow:
        return "V<" + fixedText(condition.value, kVoltageDecimals);
    case ConditionKind::VoltageAbove:
        return "V>" + fixedText(condition.value, kVoltageDecimals);
    case ConditionKind::ModeCc:
        return "CC";
    case ConditionKind::ModeCv:
        return "CV";
    case ConditionKind::ChargeAtLeast:
        return "Ah>=" + generalText(condition.value);
    case ConditionKind::EnergyAtLeast:
        return "Wh>=" + generalText(condition.value);
    }
    return "";
}

std::string describeError(const StepFileError& error) {
    return "line " + std::to_string(error.line) + ", column " + std::to_string(error.column) +
           ": " + error.message;
}

// On success only the file is set and the error keeps its defaults, so callers decide by whether
// the file is present.
StepFileParse parseStepFile(std::string_view text) {
    return Reader(text).run();
}

// Writes a normal form and not a copy of what was read: all ten columns appear, separated by
// commas even if the source used semicolons, and comments and skipped lines are gone.
std::string writeStepFile(const StepFile& file) {
    std::string out = "voltage,current,output,ramp,hold,until,timeout,on_timeout,repeat,note\n";
    // Used for the note, the one cell of free text. Quotes are added only where a separator or a
    // quote occurs, and inner quotes are doubled for splitLine to undo: a "b", c becomes "a ""b"",
    // c".
    const auto quoted = [](const std::string& text) {
        if (text.find_first_of(",;\"") == std::string::npos)
            return text;
        std::string q = "\"";
        for (const char c : text)
            q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    for (const SequenceStep& step : file.steps) {
        out += step.voltage ? fixedText(*step.voltage, kVoltageDecimals) : "";
        out += ',';
        out += step.current ? fixedText(*step.current, kCurrentDecimals) : "";
        out += ',';
        out += step.output == StepOutput::On ? "on" : step.output == StepOutput::Off ? "off" : "";
        out += ',';
        out += step.autoRamp ? "auto" : step.rampSeconds ? generalText(*step.rampSeconds, 9) : "";
        out += ',';
        // Decides between the two ways a step can end. With a condition the hold cell stays empty,
        // since even a written 0 would be refused by readStep next to "until"; without one the
        // hold is written and on_timeout is left empty.
        const bool until = step.until.kind != ConditionKind::None;
        out += until ? "" : generalText(step.holdSeconds, 9);
        out += ',';
        out += conditionText(step.until);
        out += ',';
        out += step.timeoutSeconds ? generalText(*step.timeoutSeconds, 9) : "";
        out += ',';
        out += until ? (step.nextOnTimeout ? "next" : "fail") : "";
        out += ',';
        if (step.groupRepeat > 0)
            out += std::to_string(step.groupRepeat);
        else if (step.groupEnd)
            out += "end";
        out += ',';
        out += quoted(step.note);
        out += '\n';
    }
    return out;
}

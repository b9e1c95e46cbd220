#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A sequence file: a CSV table that a spreadsheet opens and writes. The first line that is not a
// comment or blank names the columns (any order, any case; all but one are optional):
//
//   voltage     volts to set; empty: unchanged
//   current     amperes to set; empty: unchanged
//   output      on, off; empty: unchanged
//   ramp        seconds over which the voltage moves from the previous setpoint, or "auto" for the
//               limits' RAMP; empty: at once (still no faster than RAMP when one is set)
//   hold        how long the step lasts after its setpoints are written
//   until       or: a condition that ends the step: I<x, I>x, V<x, V>x, CC, CV, Ah>=x, Wh>=x
//   timeout     the longest an "until" step waits; required with "until"
//   on_timeout  fail (the default: the run ends) or next (the next step begins)
//   repeat      N on the first row of a group and "end" on its last: the rows between run N times
//   note        free text, shown and otherwise ignored
//
// Then one step per row. A line whose first character other than a blank is '#' is a comment; a
// blank line (or one of separators only, as spreadsheets write) is skipped. Cells are separated by
// commas, or by semicolons when the header uses them; a cell may be quoted with double quotes.
// Numbers take a decimal point and never a comma, whatever the locale. Times are seconds, or carry
// a unit: "90", "1.5s", "500ms", "20min", "3h".
//
// Charge and energy conditions count from the moment the step's hold begins.

enum class StepOutput { Unchanged, On, Off };

enum class ConditionKind {
    None,
    CurrentBelow,
    CurrentAbove,
    VoltageBelow,
    VoltageAbove,
    ModeCc,
    ModeCv,
    ChargeAtLeast, // Ah
    EnergyAtLeast, // Wh
};

struct StepCondition {
    ConditionKind kind = ConditionKind::None;
    double value = 0.0;
};

// "I<0.050", "CC", "Ah>=1.500": the condition as a file would hold it.
std::string conditionText(const StepCondition& condition);

struct SequenceStep {
    int line = 0; // in the file, counted from 1
    std::optional<float> voltage;
    std::optional<float> current;
    StepOutput output = StepOutput::Unchanged;
    // Seconds for the voltage ramp; nothing: at once; autoRamp: at the limits' RAMP.
    std::optional<double> rampSeconds;
    bool autoRamp = false;
    double holdSeconds = 0.0;
    StepCondition until;
    std::optional<double> timeoutSeconds;
    bool nextOnTimeout = false;
    // A group of rows run `groupRepeat` times starts here (0: none), or ends here.
    int groupRepeat = 0;
    bool groupEnd = false;
    std::string note;
    // The columns of the cells, for messages about a value that reads well but is refused.
    int voltageColumn = 0;
    int currentColumn = 0;
};

struct StepFile {
    std::vector<SequenceStep> steps;
    // For each step, the first step of the group it belongs to, or nothing.
    std::vector<std::optional<std::size_t>> groupStart;
};

struct StepFileError {
    int line = 0;
    int column = 0; // counted from 1, in characters of the line
    std::string message;
};

// "line 4, column 9: ..."
std::string describeError(const StepFileError& error);

struct StepFileParse {
    std::optional<StepFile> file; // nothing when the text is not a sequence
    StepFileError error;
};

// Reads the text of a sequence file; the first error found ends the reading.
StepFileParse parseStepFile(std::string_view text);

// The file's rows back as text: the header and one line per step, in the columns above.
std::string writeStepFile(const StepFile& file);

// "3h", "90", "1.5s": seconds, or nothing for what is no time.
std::optional<double> parseSeconds(std::string_view text);
// A condition as the "until" column holds it, or nothing.
std::optional<StepCondition> parseCondition(std::string_view text);

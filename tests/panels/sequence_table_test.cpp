// The Sequence tab's table as a step file: what the parser says of a line and a column points at
// the cell the operator typed, cells with separators survive, and a file read into rows gives the
// same steps back.
#include "panels/sequence_table.h"

#include "core/sequence/step_file.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

SequenceRow rowOf(std::initializer_list<std::pair<int, std::string>> cells) {
    SequenceRow row;
    for (const auto& [column, text] : cells)
        row[static_cast<std::size_t>(column)] = text;
    return row;
}

constexpr int kVoltage = 0;
constexpr int kCurrent = 1;
constexpr int kOutput = 2;
constexpr int kHold = 4;
constexpr int kUntil = 5;
constexpr int kTimeout = 6;
constexpr int kNote = 9;

struct BadCell {
    const char* name;
    int row;
    int column;
    const char* text;
};

const BadCell kBadCells[] = {
    {"CommaDecimal", 1, kVoltage, "1,5"},      {"UnknownOutput", 0, kOutput, "maybe"},
    {"HoldNotATime", 2, kHold, "soon"},        {"Condition", 1, kUntil, "I<<1"},
    {"CurrentOfTheLastRow", 2, kCurrent, "x"},
};

void PrintTo(const BadCell& cell, std::ostream* out) {
    *out << cell.name;
}

class BadCellTest : public testing::TestWithParam<BadCell> {};

// Good rows around the bad cell, one of them with a note that must be quoted; the error lands on
// the typed cell.
TEST_P(BadCellTest, ErrorPointsAtTheCell) {
    const BadCell& bad = GetParam();
    SequenceRows rows = {
        rowOf({{kVoltage, "5.00"}, {kCurrent, "0.500"}, {kOutput, "on"}, {kHold, "2"}}),
        rowOf({{kVoltage, "6.00"}, {kHold, "1s"}, {kNote, "say \"hi\", twice; then on"}}),
        rowOf({{kOutput, "off"}, {kHold, "500ms"}}),
    };
    rows[static_cast<std::size_t>(bad.row)][static_cast<std::size_t>(bad.column)] = bad.text;
    const StepFileParse parse = parseStepFile(sequenceTableText(rows));
    ASSERT_FALSE(parse.file.has_value());
    EXPECT_EQ(parse.error.line, bad.row + 2) << describeError(parse.error);
    const auto cell = sequenceCellAt(rows, parse.error.line, parse.error.column);
    ASSERT_TRUE(cell.has_value()) << describeError(parse.error);
    EXPECT_EQ(cell->row, bad.row);
    EXPECT_EQ(cell->column, bad.column) << describeError(parse.error);
}

INSTANTIATE_TEST_SUITE_P(SequenceTable, BadCellTest, testing::ValuesIn(kBadCells),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SequenceTable, HeaderAndMissingLinesHaveNoCell) {
    const SequenceRows rows = {rowOf({{kHold, "1"}})};
    EXPECT_FALSE(sequenceCellAt(rows, 1, 3).has_value());
    EXPECT_FALSE(sequenceCellAt(rows, 3, 1).has_value());
    EXPECT_FALSE(sequenceCellAt(rows, 0, 1).has_value());
}

// A file with comments, a group, quotes and every column read into rows and back gives the same
// steps; a note beginning with '#' stays a note rather than turning its row into a comment.
TEST(SequenceTable, FileRoundTripsThroughRows) {
    const std::string text =
        "# cycling\n"
        "voltage;current;output;ramp;hold;until;timeout;on_timeout;repeat;note\n"
        "12.00;0.500;;auto;0;;;;;\"first, at once\"\n"
        "\n"
        ";;on;;5;;;;3;#on\n"
        ";;off;;5;;;;end;off\n"
        "3.00;;;10s;;I<0.050;3h;next;;taper\n";
    const StepFileParse first = parseStepFile(text);
    ASSERT_TRUE(first.file.has_value()) << describeError(first.error);
    const SequenceRows rows = sequenceRowsOf(*first.file);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1][kNote], "#on");
    EXPECT_EQ(rows[3][kUntil], "I<0.050");
    const StepFileParse second = parseStepFile(sequenceTableText(rows));
    ASSERT_TRUE(second.file.has_value()) << describeError(second.error);
    EXPECT_EQ(writeStepFile(*second.file), writeStepFile(*first.file));
    ASSERT_EQ(second.file->steps.size(), 4u);
    EXPECT_EQ(second.file->steps[1].groupRepeat, 3);
    EXPECT_EQ(second.file->steps[0].note, "first, at once");
}

TEST(SequenceTable, BatteryTemplateChargesToTheTaperThenSwitchesOff) {
    const SequenceRows rows = batteryChargeRows("1.000", "4.20", "0.050", "3h");
    const StepFileParse parse = parseStepFile(sequenceTableText(rows));
    ASSERT_TRUE(parse.file.has_value()) << describeError(parse.error);
    const std::vector<SequenceStep>& steps = parse.file->steps;
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_FLOAT_EQ(*steps[0].voltage, 4.2f);
    EXPECT_FLOAT_EQ(*steps[0].current, 1.0f);
    EXPECT_EQ(steps[0].output, StepOutput::On);
    EXPECT_EQ(steps[0].until.kind, ConditionKind::CurrentBelow);
    EXPECT_DOUBLE_EQ(steps[0].until.value, 0.05);
    EXPECT_DOUBLE_EQ(*steps[0].timeoutSeconds, 3 * 3600.0);
    EXPECT_FALSE(steps[0].nextOnTimeout);
    EXPECT_EQ(steps[1].output, StepOutput::Off);
    // A taper the operator left empty is refused, not run without an end.
    EXPECT_FALSE(parseStepFile(sequenceTableText(batteryChargeRows("1", "4.2", "", "3h"))).file);
}

} // namespace

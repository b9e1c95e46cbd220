// Step files: good files read to the steps they say, bad ones refused with the line and column of
// the first fault; the check against the supply's limits and the operator's envelope.
#include "core/sequence/sequence_check.h"
#include "core/sequence/step_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "support/comma_locale.h"
#endif

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The parse must fail at exactly this line and column, both counted from 1. The message needs only
// to contain the given part, so the words around it may change without touching the table.
struct BadFile {
    const char* name;
    const char* text;
    int line;
    int column;
    const char* message; // a part of the message
};

const BadFile kBadFiles[] = {
    {"Empty", "", 1, 1, "no header"},
    {"CommentsOnly", "# nothing\n\n", 3, 1, "no header"},
    {"HeaderOnly", "voltage,hold\n", 2, 1, "no steps"},
    {"UnknownColumn", "voltage,hould\n1,2\n", 1, 9, "unknown column \"hould\""},
    {"ColumnTwice", "voltage,Voltage\n", 1, 9, "given twice"},
    {"NothingSet", "hold\n5\n", 1, 1, "no voltage, current or output"},
    {"CommaDecimal", "voltage,hold\n\"12,5\",1\n", 2, 1, "is not a value"},
    {"SignedValue", "voltage,hold\n-1,1\n", 2, 1, "is not a value"},
    {"TooManyDecimals", "current,hold\n# c\n1.2345,1\n", 3, 1, "more decimals"},
    {"OutputWord", "voltage,output\n5, maybe\n", 2, 4, "output 'maybe'"},
    {"BadHold", "voltage,hold\n5,soon\n", 2, 3, "hold 'soon'"},
    {"NegativeHold", "voltage,hold\n5,-1\n", 2, 3, "hold '-1'"},
    {"BadCondition", "current,until,timeout\n1,I=0.1,5\n", 2, 3, "until 'I=0.1'"},
    {"UntilWithoutTimeout", "current,until\n1,I<0.1\n", 2, 3, "needs a timeout"},
    {"TimeoutWithoutUntil", "voltage,hold,timeout\n1,1,5\n", 2, 5, "belongs to a step"},
    {"HoldAndUntil", "current,hold,until,timeout\n1,5,CC,9\n", 2, 3, "not both"},
    {"OnTimeoutWord", "current,until,timeout,on_timeout\n1,CC,9,skip\n", 2, 8, "on_timeout 'skip'"},
    {"RampWithoutVoltage", "current,ramp\n1,5\n", 2, 3, "needs a voltage"},
    {"EndWithoutGroup", "output,repeat\non,end\n", 2, 8, "without a group"},
    {"GroupNotEnded", "output,repeat\non,\non,3\noff,\n", 3, 8, "has no \"end\""},
    {"NestedGroup", "output,repeat\non,2\non,2\noff,end\n", 3, 8, "do not nest"},
    {"RepeatZero", "output,repeat\non,0\noff,end\n", 2, 4, "repeat '0'"},
    {"ExtraCell", "voltage,hold\n1,2,3\n", 2, 5, "more cells"},
    {"OpenQuote", "voltage,note\n1,\"abc\n", 2, 3, "quote is not closed"},
};

class StepFileBad : public testing::TestWithParam<BadFile> {};

// A refused text gives no file, only the error. The actual message is printed with each mismatch,
// because a wrong position often means that another rule refused the file first.
TEST_P(StepFileBad, NamesLineAndColumn) {
    const BadFile& bad = GetParam();
    const StepFileParse parse = parseStepFile(bad.text);
    ASSERT_FALSE(parse.file);
    EXPECT_EQ(parse.error.line, bad.line) << parse.error.message;
    EXPECT_EQ(parse.error.column, bad.column) << parse.error.message;
    EXPECT_NE(parse.error.message.find(bad.message), std::string::npos) << parse.error.message;
}

// The row's name becomes the end of the test's name, so it must be unique in the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, StepFileBad, testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StepFile, ReadsEveryColumnWithCommentsBlanksAndPadding) {
    const char* text = "\xEF\xBB\xBF# battery charge, then a rest\r\n"
                       "\r\n"
                       "Voltage,CURRENT,output,ramp,hold,until,timeout,on_timeout,repeat,note\r\n"
                       "4.20,1.000,on,,,I<0.050,3h,next,,charge\r\n"
                       ",,,,,,,,,\r\n"
                       "  # indented comment\n"
                       "12,,,10s,500ms,,,,2,\"a, quoted \"\"note\"\"\"\n"
                       "0,,off,auto,1.5min,,,,end,\n"
                       ",0.5,,,,Ah>=1.25,90,,,\n";
    const StepFileParse parse = parseStepFile(text);
    ASSERT_TRUE(parse.file) << describeError(parse.error);
    const auto& steps = parse.file->steps;
    ASSERT_EQ(steps.size(), 4u);

    EXPECT_EQ(steps[0].line, 4);
    EXPECT_FLOAT_EQ(*steps[0].voltage, 4.2f);
    EXPECT_FLOAT_EQ(*steps[0].current, 1.0f);
    EXPECT_EQ(steps[0].output, StepOutput::On);
    EXPECT_EQ(steps[0].until.kind, ConditionKind::CurrentBelow);
    EXPECT_DOUBLE_EQ(steps[0].until.value, 0.05);
    // Times are kept in seconds whatever unit the cell has: 3h is 3 * 3600 = 10800, 500ms is 0.5,
    // 1.5min is 90, and a bare number is already seconds.
    EXPECT_DOUBLE_EQ(*steps[0].timeoutSeconds, 10800.0);
    EXPECT_TRUE(steps[0].nextOnTimeout);
    EXPECT_EQ(steps[0].note, "charge");

    EXPECT_EQ(steps[1].line, 7);
    EXPECT_FLOAT_EQ(*steps[1].voltage, 12.0f);
    // An empty cell is not zero: the setpoint stays unset and the output stays unchanged, so a
    // step touches only what its row names.
    EXPECT_FALSE(steps[1].current);
    EXPECT_EQ(steps[1].output, StepOutput::Unchanged);
    EXPECT_DOUBLE_EQ(*steps[1].rampSeconds, 10.0);
    EXPECT_DOUBLE_EQ(steps[1].holdSeconds, 0.5);
    EXPECT_EQ(steps[1].groupRepeat, 2);
    EXPECT_EQ(steps[1].note, "a, quoted \"note\"");

    EXPECT_TRUE(steps[2].autoRamp);
    EXPECT_DOUBLE_EQ(steps[2].holdSeconds, 90.0);
    EXPECT_TRUE(steps[2].groupEnd);
    EXPECT_EQ(steps[2].output, StepOutput::Off);

    EXPECT_EQ(steps[3].until.kind, ConditionKind::ChargeAtLeast);
    EXPECT_DOUBLE_EQ(steps[3].until.value, 1.25);
    EXPECT_FALSE(steps[3].nextOnTimeout);

    // One entry for each step, holding the zero-based index of the first step of its group, or
    // nothing outside a group. Steps 1 and 2 form the group here, so both hold 1, the first step
    // included.
    const auto& groups = parse.file->groupStart;
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_FALSE(groups[0]);
    EXPECT_EQ(groups[1], 1u);
    EXPECT_EQ(groups[2], 1u);
    EXPECT_FALSE(groups[3]);
}

#ifndef _WIN32
// The locale is switched with glibc's LOCPATH, which the Windows build has not.
TEST(StepFile, SemicolonsWhenTheHeaderUsesThemAndAPointWhateverTheLocale) {
    // Copied into a string because a later setlocale call may overwrite the buffer that the
    // returned pointer refers to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (useCommaLocale() == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma available";
    char probe[16];
    // Shows that the C library really prints a decimal comma now. Without this, the parses below
    // could pass under a locale that proves nothing.
    std::snprintf(probe, sizeof probe, "%g", 1.5);
    const StepFileParse parse = parseStepFile("voltage;current;hold\n12.5;1.25;2.5\n");
    // A semicolon header frees the comma from separating cells, but "12,5" is still refused as a
    // value.
    const StepFileParse comma = parseStepFile("voltage;hold\n12,5;1\n");
    // The locale and LOCPATH belong to the whole process, so both are put back before the first
    // ASSERT, which would leave the function early and let the comma locale reach later tests.
    std::setlocale(LC_ALL, saved.c_str());
    unsetenv("LOCPATH");
    EXPECT_STREQ(probe, "1,5") << "the locale should use a decimal comma";
    ASSERT_FALSE(comma.file);
    EXPECT_EQ(comma.error.column, 1);
    ASSERT_TRUE(parse.file) << describeError(parse.error);
    EXPECT_FLOAT_EQ(*parse.file->steps[0].voltage, 12.5f);
    EXPECT_FLOAT_EQ(*parse.file->steps[0].current, 1.25f);
    EXPECT_DOUBLE_EQ(parse.file->steps[0].holdSeconds, 2.5);
}
#endif

TEST(StepFile, EveryConditionReadsAndWritesBack) {
    // The texts must already be in the form the writer uses, since they are compared letter for
    // letter: three decimals for amps, two for volts, no padding for Ah and Wh. Looser spelling,
    // such as small letters and spaces, is only read.
    for (const char* text :
         {"I<0.050", "I>1.500", "V<3.00", "V>4.10", "CC", "CV", "Ah>=1.5", "Wh>=12"}) {
        const std::optional<StepCondition> c = parseCondition(text);
        ASSERT_TRUE(c) << text;
        EXPECT_EQ(conditionText(*c), text);
    }
    EXPECT_EQ(parseCondition(" i < 0.1 ")->kind, ConditionKind::CurrentBelow);
    EXPECT_FALSE(parseCondition("I<"));
    EXPECT_FALSE(parseCondition("I<-1"));
    EXPECT_FALSE(parseCondition("P>5"));
}

TEST(StepFile, WrittenFileReadsBackTheSame) {
    // Compared byte for byte, so this is the writer's own form: every column present, volts with
    // two decimals, amps with three, times as bare seconds, and quotes only around the note that
    // holds a comma. A change to any of these in the writer fails here.
    const char* text = "voltage,current,output,ramp,hold,until,timeout,on_timeout,repeat,note\n"
                       "4.20,1.000,on,,,I<0.050,10800,next,,charge\n"
                       "12.00,,,10,0.5,,,,1000,\"x,y\"\n"
                       "0.00,,off,auto,90,,,,end,\n";
    const StepFileParse parse = parseStepFile(text);
    ASSERT_TRUE(parse.file) << describeError(parse.error);
    EXPECT_EQ(writeStepFile(*parse.file), text);
}

struct Refusal {
    const char* name;
    const char* text;
    int line;
    int column;
    const char* message;
};

class StepFileCheck : public testing::TestWithParam<Refusal> {};

TEST_P(StepFileCheck, RefusedAtTheStartWithTheLineNamed) {
    // Limits shared by all rows: 15 V, 2 A and 1 V/s.
    Envelope envelope;
    envelope.highest[static_cast<std::size_t>(Setpoint::Voltage)] = 15.0f;
    envelope.highest[static_cast<std::size_t>(Setpoint::Current)] = 2.0f;
    envelope.rampVoltsPerSecond = 1.0;
    envelope.source = "limits.ini";
    const StepFileParse parse = parseStepFile(GetParam().text);
    // Each text must parse, so that a refusal can come only from the check of its values.
    ASSERT_TRUE(parse.file) << describeError(parse.error);
    const std::optional<StepFileError> refusal = checkSequence(*parse.file, envelope);
    if (GetParam().line == 0) {
        EXPECT_FALSE(refusal) << refusal->message;
        return;
    }
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->line, GetParam().line);
    EXPECT_EQ(refusal->column, GetParam().column);
    EXPECT_NE(refusal->message.find(GetParam().message), std::string::npos) << refusal->message;
}

// Limits are inclusive: 15 V, 2 A and 10 V in 10 s all pass. 62 V breaks both voltage limits, and
// the supply's is the one told. From 5 V to 15 V in 9 s is about 1.11 V/s, too steep, and is
// reported at the voltage cell, not the ramp cell.
const Refusal kRefusals[] = {
    {"WithinEverything", "voltage,current,ramp\n5,1,\n15,2,10\n", 0, 0, ""},
    {"AboveSupply", "current,voltage\n1,5\n1,62\n", 3, 3, "above the supply's limit of 61.00 V"},
    {"AboveEnvelopeVoltage", "voltage\n5\n# later\n15.01\n", 4, 1, "above the voltage limit"},
    {"AboveEnvelopeCurrent", "voltage,current\n5,2.001\n", 2, 3, "above the current limit"},
    {"RampTooSteep", "voltage,ramp\n5,\n15,9\n", 3, 1, "steeper than the RAMP limit"},
    {"AutoRampIsNeverTooSteep", "voltage,ramp\n0,\n15,auto\n", 0, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, StepFileCheck, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StepFileCheck, UnreadableLimitsRefuseEverySetpoint) {
    Envelope envelope;
    envelope.unreadable = "POWER is not a number";
    const StepFileParse parse = parseStepFile("output,voltage\non,\noff,1\n");
    ASSERT_TRUE(parse.file);
    const std::optional<StepFileError> refusal = checkSequence(*parse.file, envelope);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->line, 3);
    EXPECT_NE(refusal->message.find("cannot be read"), std::string::npos);
}

} // namespace

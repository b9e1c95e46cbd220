/*
 * Checks how the text of a setpoint edit is handled from keystroke to value: which characters may
 * be typed, what float a text gives, what a spin click turns it into and what replaces it when the
 * edit is left. Rows of the setpoint table are found by control id and passed to the rule
 * functions, whose updates carry a text, a value and whether the text is to be replaced. Most
 * rules run over tables of cases, while separate tests cover exact floats, a walk through the
 * whole range and a locale with a decimal comma. That last test changes process-wide state and
 * puts it back before checking its results.
 */
#include "core/text/number_text.h"
#include "panels/setpoint_rules.h"
#include "support/comma_locale.h"
#include "support/setpoint_cases.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

// This helper and the three after it return a reference to the table's own row, so tests can
// compare addresses to prove that two lookups meet in the same row.
const SetpointDef& voltage() {
    return *findSetpointByEdit(1025);
}
const SetpointDef& current() {
    return *findSetpointByEdit(1026);
}
const SetpointDef& ovp() {
    return *findSetpointByEdit(1027);
}
const SetpointDef& ocp() {
    return *findSetpointByEdit(1028);
}

// Each character is cut down to one char, which is lossless for the ASCII digits and points
// compared here and lets a failure print as readable text.
std::string narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

TEST(SetpointRules, TableAndFirstTexts) {
    ASSERT_EQ(setpoints().size(), 4u);
    EXPECT_EQ(findSetpointBySpin(1128), &voltage());
    EXPECT_EQ(findSetpointBySpin(1129), &current());
    EXPECT_EQ(findSetpointBySpin(0), nullptr);
    EXPECT_EQ(findSetpointByEdit(1029), nullptr);
    // Each setpoint finds the row of its own edit, whatever order the rows stand in.
    EXPECT_EQ(&setpointDef(Setpoint::Voltage), &voltage());
    EXPECT_EQ(&setpointDef(Setpoint::Current), &current());
    EXPECT_EQ(&setpointDef(Setpoint::Ovp), &ovp());
    EXPECT_EQ(&setpointDef(Setpoint::Ocp), &ocp());
    // Voltages are written with two decimals and currents with three, and the protection limits
    // follow the quantity they guard.
    EXPECT_EQ(formatSetpoint(voltage(), voltage().initial), u"12.00");
    EXPECT_EQ(formatSetpoint(current(), current().initial), u"2.000");
    EXPECT_EQ(formatSetpoint(ovp(), ovp().initial), u"31.00");
    EXPECT_EQ(formatSetpoint(ocp(), ocp().initial), u"5.100");
    EXPECT_EQ(ocp().initial, 5.1f);
}

// text is what the edit already holds and ch is the character about to be added.
struct FilterCase {
    const char* name;
    std::u16string text;
    char16_t ch;
    bool accepted;
};

// A point needs some text before it and no other point anywhere in that text. Backspace and 0x10
// pass, while the codes of Ctrl+C, V, X and Z, Return and 127 don't. Slash and colon are the ASCII
// neighbours of 0 and 9, so they catch a digit range that is one too wide. Digits of other scripts
// are refused.
const FilterCase kFilterCases[] = {
    {"DigitInEmpty", u"", u'0', true},
    {"DigitNine", u"12", u'9', true},
    {"PointInEmpty", u"", u'.', false},
    {"PointAfterDigits", u"12", u'.', true},
    {"SecondPoint", u"12.", u'.', false},
    {"PointWithPointElsewhere", u"1.2", u'.', false},
    {"Backspace", u"12", 8, true},
    {"BackspaceInEmpty", u"", 8, true},
    {"Control16", u"", 0x10, true},
    {"Letter", u"12", u'a', false},
    {"Minus", u"", u'-', false},
    {"Plus", u"1", u'+', false},
    {"Space", u"1", u' ', false},
    {"Comma", u"12", u',', false},
    {"Slash", u"1", u'/', false},
    {"Colon", u"1", u':', false},
    {"CtrlC", u"12", 3, false},
    {"CtrlV", u"12", 22, false},
    {"CtrlX", u"12", 24, false},
    {"CtrlZ", u"12", 26, false},
    {"Return", u"12", 13, false},
    {"Delete", u"12", 127, false},
    {"OtherScriptDigit", u"1", u'\u0661', false},
    {"FullwidthDigit", u"1", u'\uFF11', false},
};

class SetpointFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(SetpointFilter, Decision) {
    EXPECT_EQ(acceptTypedChar(GetParam().ch, GetParam().text), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetpointFilter, ::testing::ValuesIn(kFilterCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ParseCase {
    const char* name;
    std::u16string text;
    float value;
};

// The longest leading number counts, and a text without one gives 0. 3.40282356e38 lies above the
// largest float but less than halfway to the next step, so it rounds down, while 3.5e38 becomes
// infinity. The case with a zero character passes its length of 3, since a plain pointer would end
// the string at the zero, and its literal is split so that \0 and 2 aren't read as one octal
// escape.
const ParseCase kParseCases[] = {
    {"Decimal", u"12.5", 12.5f},
    {"NearestFloat", u"5.1", 5.1f},
    {"LeadingBlanks", u" \t 7", 7.0f},
    {"Sign", u"-2.5", -2.5f},
    {"PlusSign", u"+3", 3.0f},
    {"Exponent", u"1e2", 100.0f},
    {"LeadingPoint", u".5", 0.5f},
    {"CommaEndsNumber", u"12,5", 12.0f},
    {"TrailingText", u"12.5V", 12.5f},
    {"Hexadecimal", u"0x10", 16.0f},
    {"NoNumber", u"abc", 0.0f},
    {"Empty", u"", 0.0f},
    {"NonAsciiEndsNumber", u"12\u00e9", 12.0f},
    {"NonAsciiDigit", u"\u0661", 0.0f},
    {"ZeroCharacterEndsText",
     std::u16string(u"1\0"
                    u"2",
                    3),
     1.0f},
    {"LargestFloat", u"3.4028235e38", std::numeric_limits<float>::max()},
    {"AboveLargestRoundsDown", u"3.40282356e38", std::numeric_limits<float>::max()},
    {"OverflowToInfinity", u"3.5e38", std::numeric_limits<float>::infinity()},
    {"DoubleOverflow", u"1e400", std::numeric_limits<float>::infinity()},
    {"NegativeOverflow", u"-1e39", -std::numeric_limits<float>::infinity()},
};

class SetpointParse : public ::testing::TestWithParam<ParseCase> {};

// The comparison is exact, with no tolerance, and also holds for infinities, which equal
// themselves.
TEST_P(SetpointParse, Value) {
    EXPECT_EQ(textToFloat(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetpointParse, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The windowing toolkit adopts the user's locale; a comma locale must not change the numbers.
TEST(SetpointRules, DecimalPointWhateverTheLocale) {
    // setlocale returns a pointer to storage that a later call may overwrite, so the name is
    // copied before the locale changes.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (useCommaLocale() == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma available";
    // The probe shows that the C library really writes a comma at this moment; without that, the
    // other results would prove nothing.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    const float parsed = textToFloat(u"12.5");
    const std::u16string formatted = formatSetpoint(voltage(), 12.5f);
    const SetpointUpdate step = spinStep(current(), u"2.000", -1);
    // All results are taken before this point, so the checks and the tests that follow run in the
    // earlier locale.
    std::setlocale(LC_ALL, saved.c_str());
#ifndef _WIN32
    // With LOCPATH gone, later locale lookups in this process go back to the system's own
    // directories.
    unsetenv("LOCPATH");
#endif
    EXPECT_STREQ(probe, "1,5") << "the locale should use a decimal comma";
    EXPECT_EQ(parsed, 12.5f);
    EXPECT_EQ(formatted, u"12.50");
    EXPECT_EQ(step.text, u"2.001");
}

class SetpointSpin : public ::testing::TestWithParam<SpinCase> {};

// A negative delta raises the value and a positive one lowers it: 2.000 with -1 becomes 2.001. A
// spin click must replace the text in every case.
TEST_P(SetpointSpin, Text) {
    const SpinCase& c = GetParam();
    const SetpointUpdate update = spinStep(*findSetpointByEdit(c.editId), c.text, c.delta);
    EXPECT_TRUE(update.replacesText);
    EXPECT_EQ(narrow(update.text), narrow(std::u16string(c.expected)));
}

INSTANTIATE_TEST_SUITE_P(Cases, SetpointSpin, ::testing::ValuesIn(kSpinCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The wrap values are exact 32-bit floats, not merely close.
TEST(SetpointRules, SpinWrapValuesAreExact) {
    // Voltage wraps both ways: up from 61.00 gives 0.01 and down from 0.01 gives 61. Current
    // differs at the top, where a step up from 10.000 still gives 10, while down from 0.010 wraps
    // to 10.
    EXPECT_EQ(spinStep(voltage(), u"61.00", -1).setpoint, 0.01f);
    EXPECT_EQ(spinStep(voltage(), u"0.01", 1).setpoint, 61.0f);
    EXPECT_EQ(spinStep(current(), u"10.000", -1).setpoint, 10.0f);
    EXPECT_EQ(spinStep(current(), u"0.010", 1).setpoint, 10.0f);
    EXPECT_EQ(spinStep(voltage(), u"12.00", -1).setpoint, 12.0f + 0.01f);
    // 0.011 - 0.001 rounds to the float 0.01 itself, which is not below the threshold.
    EXPECT_EQ(spinStep(current(), u"0.011", 1).setpoint, 0.01f);
}

// Stepping through the whole range one click at a time visits every value once, in order.
TEST(SetpointRules, SpinWalksEveryValue) {
    struct Walk {
        const SetpointDef& def;
        int count;  // values from one step to the limit
        int scale;  // steps per unit
        int lowest; // the last value a down step reaches before it wraps, in steps
    };
    // Voltage has 61.00 / 0.01 = 6100 values and current 10.000 / 0.001 = 10000. Current goes up
    // from 0.001 but comes down only to 0.010, its tenth step, because the next click down wraps.
    for (const Walk& walk : {Walk{voltage(), 6100, 100, 1}, Walk{current(), 10000, 1000, 10}}) {
        SCOPED_TRACE(walk.def.editId);
        std::u16string text = formatSetpoint(walk.def, walk.def.step);
        for (int i = 2; i <= walk.count; ++i) {
            // The new text is the input of the next click, so an error in one step would carry on
            // into the following ones. The expected value is worked out afresh from i, such as
            // 1234 / 100 = 12.34.
            text = spinStep(walk.def, text, -1).text;
            const std::u16string expected =
                formatSetpoint(walk.def, static_cast<float>(static_cast<double>(i) / walk.scale));
            ASSERT_EQ(narrow(text), narrow(expected)) << "up, step " << i;
        }
        // The upward walk ended on the limit, so the first click down must show count - 1 steps,
        // 60.99 for voltage.
        for (int i = walk.count - 1; i >= walk.lowest; --i) {
            text = spinStep(walk.def, text, 1).text;
            const std::u16string expected =
                formatSetpoint(walk.def, static_cast<float>(static_cast<double>(i) / walk.scale));
            ASSERT_EQ(narrow(text), narrow(expected)) << "down, step " << i;
        }
        // One more click down from the lowest value must land exactly on the setpoint's limit.
        EXPECT_EQ(spinStep(walk.def, text, 1).setpoint, setpointFacts(walk.def.setpoint).limit);
    }
}

class SetpointLeave : public ::testing::TestWithParam<LeaveCase> {};

TEST_P(SetpointLeave, Text) {
    const LeaveCase& c = GetParam();
    const SetpointUpdate update = limitOnLeaving(*findSetpointByEdit(c.editId), c.text);
    // An empty replacement in a case means that the text stays as typed, and update.text must then
    // be empty too.
    EXPECT_EQ(update.replacesText, !c.replacement.empty());
    EXPECT_EQ(narrow(update.text), narrow(std::u16string(c.replacement)));
    // The value reported is that of the text as the operator left it, even when a replacement text
    // is given.
    EXPECT_EQ(update.setpoint, textToFloat(c.text));
}

INSTANTIATE_TEST_SUITE_P(Cases, SetpointLeave, ::testing::ValuesIn(kLeaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

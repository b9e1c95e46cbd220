// The supply's text command set as the core holds it: the facts of each setpoint and the check a
// value given on the command line goes through before anything is sent.
#include "core/protocol/setpoint.h"
#include "core/protocol/text_commands.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Follows a setpoint from typed text to the command that is sent. setpointFacts supplies the
// limit, decimals, unit, registers and command strings of a setpoint; checkSetpointText judges a
// text by them and gives accepted values their wire form; composeTextCommand joins command and
// value and ends the line. limitedTextOnLeaving treats excess differently: it offers the limit in
// place of the value instead of refusing it. The core's texts are UTF-16, and narrow copies them
// unit by unit for comparison, which is enough for the ASCII expected here.
std::string narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

TEST(TextCommands, SetpointFactsAndComposedCommands) {
    const SetpointFacts& voltage = setpointFacts(Setpoint::Voltage);
    const SetpointFacts& ocp = setpointFacts(Setpoint::Ocp);
    EXPECT_EQ(voltage.limit, 61.0f);
    EXPECT_EQ(voltage.decimals, 2);
    EXPECT_EQ(ocp.limit, 10.0f);
    EXPECT_EQ(ocp.decimals, 3);
    EXPECT_EQ(voltage.unit, "V");
    EXPECT_EQ(setpointFacts(Setpoint::Ovp).unit, "V");
    EXPECT_EQ(ocp.unit, "A");
    // A setpoint is a 32-bit float and takes two 16-bit registers, so the address here is the
    // first of a pair and the current follows at 0006H.
    EXPECT_EQ(voltage.registerPair, 0x0004);
    EXPECT_EQ(setpointFacts(Setpoint::Current).registerPair, 0x0006);
    EXPECT_EQ(ocp.registerPair, 0x000A);
    // The value text is passed on as given, with its trailing zeros, so it must already have the
    // right number of decimals. The line feed is added here, and the supply takes no command
    // without it.
    EXPECT_EQ(composeTextCommand(voltage.setCommand, u"12.50"), u"VSET1:12.50\n");
    EXPECT_EQ(composeTextCommand(setpointFacts(Setpoint::Current).setCommand, u"1.200"),
              u"ISET1:1.200\n");
    EXPECT_EQ(composeTextCommand(setpointFacts(Setpoint::Ovp).setCommand, u"31.00"),
              u"OVP1:31.00\n");
    EXPECT_EQ(composeTextCommand(ocp.setCommand, u"5.100"), u"OCP1:5.100\n");
    EXPECT_EQ(composeTextCommand(kCommandOutput, u"1"), u"OUT1\n");
    // A query has no value, but still needs its line feed.
    EXPECT_EQ(composeTextCommand(kQueryIdentification), u"*IDN?\n");
    EXPECT_EQ(composeTextCommand(ocp.query), u"OCP1?\n");
}

TEST(TextCommands, LeavingAnEditAboveTheLimitGivesTheLimit) {
    // The replacement is written with the decimals asked for: 61.01 becomes 61.00 with two, and 99
    // becomes 10.000 with three.
    EXPECT_EQ(limitedTextOnLeaving(61.0f, 2, u"61.01"), u"61.00");
    EXPECT_EQ(limitedTextOnLeaving(10.0f, 3, u"99"), u"10.000");
    // No result means that the text is left alone. The limit itself is not above the limit, and an
    // empty or unreadable text has no value to compare with it.
    EXPECT_EQ(limitedTextOnLeaving(61.0f, 2, u"61"), std::nullopt);
    EXPECT_EQ(limitedTextOnLeaving(61.0f, 2, u""), std::nullopt);
    EXPECT_EQ(limitedTextOnLeaving(61.0f, 2, u"abc"), std::nullopt);
}

struct CheckCase {
    const char* name;
    Setpoint kind;
    std::u16string text;
    SetpointCheck check;
    const char* wire; // Accepted: what goes after the colon
};

// A number must start with a digit and may end in a point, so "12." passes and ".5" does not.
// Signs, blanks, exponents, "nan" and "inf" are refused, although general float parsers take many
// of them. Decimals past the format are accepted only if they are zeros: 12.5000 becomes 12.50,
// while 12.345 is refused rather than rounded. The value of twenty nines does not fit in 64 bits,
// and must still be reported as above the limit, not wrap round or fail as text.
const CheckCase kCheckCases[] = {
    {"Volts", Setpoint::Voltage, u"12.5", SetpointCheck::Accepted, "12.50"},
    {"WholeVolts", Setpoint::Voltage, u"12", SetpointCheck::Accepted, "12.00"},
    {"PointLast", Setpoint::Voltage, u"12.", SetpointCheck::Accepted, "12.00"},
    {"Zero", Setpoint::Voltage, u"0", SetpointCheck::Accepted, "0.00"},
    {"TheLimitItself", Setpoint::Voltage, u"61.00", SetpointCheck::Accepted, "61.00"},
    {"TrailingZerosPastTheFormat", Setpoint::Voltage, u"12.5000", SetpointCheck::Accepted, "12.50"},
    {"Amperes", Setpoint::Current, u"1.2", SetpointCheck::Accepted, "1.200"},
    {"MilliampsExact", Setpoint::Ocp, u"5.125", SetpointCheck::Accepted, "5.125"},
    {"OvpLimit", Setpoint::Ovp, u"61", SetpointCheck::Accepted, "61.00"},
    {"JustAboveTheLimit", Setpoint::Voltage, u"61.01", SetpointCheck::AboveLimit, ""},
    {"CurrentAboveTheLimit", Setpoint::Current, u"10.001", SetpointCheck::AboveLimit, ""},
    {"HugeValue", Setpoint::Ocp, u"99999999999999999999", SetpointCheck::AboveLimit, ""},
    {"HundredthsOfAVoltOnly", Setpoint::Voltage, u"12.345", SetpointCheck::TooManyDecimals, ""},
    {"MilliampsOnly", Setpoint::Current, u"1.2345", SetpointCheck::TooManyDecimals, ""},
    {"Empty", Setpoint::Voltage, u"", SetpointCheck::NotANumber, ""},
    {"Negative", Setpoint::Voltage, u"-5", SetpointCheck::NotANumber, ""},
    {"Plus", Setpoint::Voltage, u"+5", SetpointCheck::NotANumber, ""},
    {"PointFirst", Setpoint::Voltage, u".5", SetpointCheck::NotANumber, ""},
    {"Comma", Setpoint::Voltage, u"12,5", SetpointCheck::NotANumber, ""},
    {"Exponent", Setpoint::Voltage, u"1e1", SetpointCheck::NotANumber, ""},
    {"TwoPoints", Setpoint::Voltage, u"1.2.3", SetpointCheck::NotANumber, ""},
    {"Blank", Setpoint::Voltage, u" 12", SetpointCheck::NotANumber, ""},
    {"Unit", Setpoint::Voltage, u"12V", SetpointCheck::NotANumber, ""},
    {"NotANumber", Setpoint::Voltage, u"nan", SetpointCheck::NotANumber, ""},
    {"Infinity", Setpoint::Voltage, u"inf", SetpointCheck::NotANumber, ""},
};

class SetpointTextCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(SetpointTextCheck, OnlyWhatTheOperatorMeantIsSent) {
    const CheckCase& c = GetParam();
    const CheckedSetpoint checked = checkSetpointText(setpointFacts(c.kind), c.text);
    EXPECT_EQ(checked.check, c.check);
    // Compared for refused texts too: their wire text must be empty, so that nothing of a refused
    // value is left to send.
    EXPECT_EQ(narrow(checked.wire), c.wire);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetpointTextCheck, testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextCommands, TheSentSingleIsTheValueOfTheText) {
    // 1.2 has no exact binary form, so the check must give the very float that the literal 1.2f
    // gives. The comparison is exact, and a value put together in single-precision steps could
    // miss it by the last bit.
    const CheckedSetpoint checked = checkSetpointText(setpointFacts(Setpoint::Current), u"1.2");
    EXPECT_EQ(checked.value, 1.2f);
}

} // namespace

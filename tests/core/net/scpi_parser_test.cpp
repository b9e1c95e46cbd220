/*
 * Checks three steps of serving SCPI text: cutting one line out of received bytes, turning a line
 * into a command, and queueing errors for a client to read back. The first two are tables of
 * literal input and expected result run through parameterized tests. The queue is driven as one
 * sequence, where a step depends on what was pushed and popped before it. The steps are tested
 * apart: no test feeds the output of one into the next. Refused commands are compared by error
 * number, queue answers by their full text.
 */
#include "core/net/scpi_error_queue.h"
#include "core/net/scpi_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Action = ScpiCommand::Action;

// Rows are positional aggregates, so a row that needs a late field must fill the ones before it.
// The defaults let short rows stop early; the test compares setpoint, value, quantity and on only
// for the actions that use them, so a filler there is not an expectation.
struct ScpiCase {
    const char* name;
    const char* line;
    Action action;
    int error = 0;
    Setpoint setpoint = Setpoint::Voltage;
    float value = 0.0f;
    SupplyQuantity quantity = SupplyQuantity::VoltageOut;
    bool on = false;
};

class ScpiParseTest : public testing::TestWithParam<ScpiCase> {};

TEST_P(ScpiParseTest, ReadsTheLine) {
    const ScpiCase& c = GetParam();
    const ScpiCommand command = parseScpiLine(c.line);
    EXPECT_EQ(command.action, c.action);
    // Compared for accepted lines too: a row that leaves the error out demands code 0.
    EXPECT_EQ(command.error.code, c.error);
    if (c.action == Action::WriteSetpoint || c.action == Action::ReadSetpoint) {
        EXPECT_EQ(command.setpoint, c.setpoint);
    }
    if (c.action == Action::WriteSetpoint) {
        // Tolerates a few units in the last place, far less than one rounding step: 1.23456 left
        // unrounded would still fail against 1.235.
        EXPECT_FLOAT_EQ(command.value, c.value);
    }
    if (c.action == Action::Measure) {
        EXPECT_EQ(command.quantity, c.quantity);
    }
    if (c.action == Action::SwitchOutput) {
        EXPECT_EQ(command.on, c.on);
    }
}

// V also fills the setpoint position in rows whose action has no setpoint, such as Measure and
// SwitchOutput.
constexpr auto V = Setpoint::Voltage;
constexpr auto I = Setpoint::Current;
constexpr auto Ovp = Setpoint::Ovp;
constexpr auto Ocp = Setpoint::Ocp;

// Keywords match in short or long form, in either case, with an optional leading colon; a form in
// between, such as VOL, is an undefined header (-113). The limits are inclusive: 61 is accepted
// and 61.01 refused with -222. 61.01 and 10.001 lie one resolution step above their limits, so
// rounding cannot bring them back into range. Text that is not wholly a number gives -104, a
// missing parameter -109, a parameter on a query -108. The lambda turns the row name into the test
// name, which must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Commands, ScpiParseTest,
    testing::Values(
        ScpiCase{"Identify", "*IDN?", Action::Identify},
        ScpiCase{"IdentifyLowerCase", "*idn?", Action::Identify},
        ScpiCase{"OperationComplete", "*OPC?", Action::OperationComplete},
        ScpiCase{"Clear", "*CLS", Action::ClearErrors},
        ScpiCase{"ResetIsNotServed", "*RST", Action::Refused, -113},
        ScpiCase{"MeasureVoltage", "MEAS:VOLT?", Action::Measure, 0, V, 0,
                 SupplyQuantity::VoltageOut},
        ScpiCase{"MeasureLongForms", ":measure:current:dc?", Action::Measure, 0, V, 0,
                 SupplyQuantity::CurrentOut},
        ScpiCase{"MeasurePower", "MEAS:POW?", Action::Measure, 0, V, 0, SupplyQuantity::Power},
        ScpiCase{"MeasureIsQueryOnly", "MEAS:VOLT 3", Action::Refused, -113},
        ScpiCase{"SetVoltage", "VOLT 12.5", Action::WriteSetpoint, 0, V, 12.5f},
        ScpiCase{"SetVoltageSource", "SOUR:VOLT 5", Action::WriteSetpoint, 0, V, 5.0f},
        ScpiCase{"SetVoltageExponent", "VOLT 1.25E1", Action::WriteSetpoint, 0, V, 12.5f},
        ScpiCase{"SetVoltagePlus", "VOLT +3.3", Action::WriteSetpoint, 0, V, 3.3f},
        // An instrument rounds to its resolution: hundredths of a volt, thousandths of an ampere.
        ScpiCase{"SetVoltageRounded", "VOLT 0.30000000000000004", Action::WriteSetpoint, 0, V,
                 0.3f},
        ScpiCase{"SetCurrentRounded", "CURR 1.23456", Action::WriteSetpoint, 0, I, 1.235f},
        ScpiCase{"SetVoltageAtLimit", "VOLT 61", Action::WriteSetpoint, 0, V, 61.0f},
        ScpiCase{"SetVoltageAboveLimit", "VOLT 61.01", Action::Refused, -222},
        ScpiCase{"SetVoltageNegative", "VOLT -1", Action::Refused, -222},
        ScpiCase{"SetCurrentAboveLimit", "CURR 10.001", Action::Refused, -222},
        ScpiCase{"SetVoltageHuge", "VOLT 1e300", Action::Refused, -222},
        ScpiCase{"SetVoltageWord", "VOLT MAX", Action::Refused, -104},
        ScpiCase{"SetVoltageUnit", "VOLT 5V", Action::Refused, -104},
        ScpiCase{"SetVoltageMissing", "VOLT", Action::Refused, -109},
        ScpiCase{"ReadVoltage", "VOLT?", Action::ReadSetpoint, 0, V},
        ScpiCase{"ReadCurrent", "source:current?", Action::ReadSetpoint, 0, I},
        ScpiCase{"QueryWithParameter", "VOLT? 3", Action::Refused, -108},
        ScpiCase{"SetOvp", "VOLT:PROT 30", Action::WriteSetpoint, 0, Ovp, 30.0f},
        ScpiCase{"SetOcp", "CURR:PROT 2.5", Action::WriteSetpoint, 0, Ocp, 2.5f},
        ScpiCase{"ReadOcp", "CURR:PROT?", Action::ReadSetpoint, 0, Ocp},
        ScpiCase{"OutputOn", "OUTP ON", Action::SwitchOutput, 0, V, 0, SupplyQuantity::VoltageOut,
                 true},
        ScpiCase{"OutputOffState", "OUTPut:STATe off", Action::SwitchOutput, 0, V, 0,
                 SupplyQuantity::VoltageOut, false},
        ScpiCase{"OutputOne", "OUTP 1", Action::SwitchOutput, 0, V, 0, SupplyQuantity::VoltageOut,
                 true},
        ScpiCase{"OutputMaybe", "OUTP MAYBE", Action::Refused, -224},
        ScpiCase{"OutputQuery", "OUTP?", Action::ReadOutput},
        ScpiCase{"NextError", "SYST:ERR?", Action::NextError},
        ScpiCase{"NextErrorLong", "system:error:next?", Action::NextError},
        ScpiCase{"Empty", "   ", Action::None},
        ScpiCase{"Unknown", "FOO:BAR?", Action::Refused, -113},
        ScpiCase{"HalfMnemonic", "VOL?", Action::Refused, -113},
        ScpiCase{"MisplacedColon", "MEAS::VOLT?", Action::Refused, -102},
        ScpiCase{"BinaryGarbage", "\x01\xff\x80?", Action::Refused, -102}),
    [](const auto& info) { return std::string(info.param.name); });

struct LineCase {
    const char* name;
    // A std::string and not a pointer, so that rows can build input of an exact length around the
    // cap.
    std::string received;
    ScpiLineTake::State state;
    const char* line;
    // Bytes the caller may drop from its buffer, line end included: "VOLT?" plus LF is 6, plus CR
    // LF is 7. It is 0 when no line was taken.
    std::size_t used;
};

class ScpiLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ScpiLineTest, TakesOneLine) {
    const LineCase& c = GetParam();
    // The cap of 16 counts the line without its end: 16 characters and a LF pass with 17 bytes
    // used, while 17 characters are too long.
    const ScpiLineTake take = takeScpiLine(c.received, 16);
    EXPECT_EQ(take.state, c.state);
    EXPECT_EQ(take.line, c.line);
    EXPECT_EQ(take.used, c.used);
}

// Five characters without an end ask for more, but 17 without an end are already TooLong, so a
// sender that never ends its line cannot make the buffer grow without limit. In the Lf row the
// second command stays unread: used stops at 6, where "CURR?" begins.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScpiLineTest,
    testing::Values(LineCase{"NoLineEnd", "VOLT?", ScpiLineTake::State::NeedMore, "", 0},
                    LineCase{"Lf", "VOLT?\nCURR?\n", ScpiLineTake::State::Line, "VOLT?", 6},
                    LineCase{"CrLf", "VOLT?\r\n", ScpiLineTake::State::Line, "VOLT?", 7},
                    LineCase{"AtTheCap", std::string(16, 'A') + "\n", ScpiLineTake::State::Line,
                             "AAAAAAAAAAAAAAAA", 17},
                    LineCase{"OverTheCapUnended", std::string(17, 'A'),
                             ScpiLineTake::State::TooLong, "", 0},
                    LineCase{"OverTheCapEnded", std::string(17, 'A') + "\n",
                             ScpiLineTake::State::TooLong, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScpiErrorQueue, AnswersOldestFirstAndOverflowsIntoTheLast) {
    ScpiErrorQueue queue;
    // Popping an empty queue is a valid read that answers code 0; it must not disturb the pushes
    // that follow.
    EXPECT_EQ(queue.pop(), "0,\"No error\"");
    queue.push(kScpiUndefinedHeader);
    // The detail goes inside the quoted message after a semicolon, and its own quotes are doubled
    // so that the answer stays one quoted string.
    queue.push(kScpiDataOutOfRange, "above the \"VOLTAGE\" limit");
    EXPECT_EQ(queue.pop(), "-113,\"Undefined header\"");
    EXPECT_EQ(queue.pop(), "-222,\"Data out of range;above the \"\"VOLTAGE\"\" limit\"");
    EXPECT_EQ(queue.pop(), "0,\"No error\"");

    // Five pushes too many, so the overflow is hit repeatedly and not just once.
    for (std::size_t i = 0; i < ScpiErrorQueue::kCapacity + 5; ++i)
        queue.push(kScpiUndefinedHeader);
    EXPECT_EQ(queue.size(), ScpiErrorQueue::kCapacity);
    // Stops one short of the capacity: the oldest errors survive an overflow, and only the last
    // place is given up to report it.
    for (std::size_t i = 0; i + 1 < ScpiErrorQueue::kCapacity; ++i)
        EXPECT_EQ(queue.pop(), "-113,\"Undefined header\"");
    // The five surplus errors leave a single -350 entry, not five of them.
    EXPECT_EQ(queue.pop(), "-350,\"Queue overflow\"");
    // The queue is empty here, so without this push clear() would have nothing to drop and the
    // last check would prove nothing.
    queue.push(kScpiUndefinedHeader);
    queue.clear();
    EXPECT_EQ(queue.pop(), "0,\"No error\"");
}

} // namespace

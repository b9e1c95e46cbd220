/*
 * Checks how an MQTT topic word and its payload become the same ScpiCommand that a SCPI client
 * would cause: a setpoint write, an output switch or a refusal with an error code. Each row gives
 * both texts and the command expected from mqttCommand.
 */
#include "core/net/mqtt_command.h"

#include <gtest/gtest.h>

namespace {

using Action = ScpiCommand::Action;

struct MqttCase {
    const char* name;
    const char* what;
    const char* payload;
    Action action;
    // SCPI's standard numbers: -104 wrong data type, -113 unknown header, -222 out of range, -224
    // illegal parameter value. Accepted rows keep 0.
    int error = 0;
    Setpoint setpoint = Setpoint::Voltage;
    float value = 0.0f;
    bool on = false;
};

class MqttCommandTest : public testing::TestWithParam<MqttCase> {};

TEST_P(MqttCommandTest, MapsToTheScpiCommand) {
    const MqttCase& c = GetParam();
    const ScpiCommand command = mqttCommand(c.what, c.payload);
    EXPECT_EQ(command.action, c.action);
    EXPECT_EQ(command.error.code, c.error);
    // Setpoint and value mean something only for a write; in the other rows they are just the
    // defaults.
    if (c.action == Action::WriteSetpoint) {
        EXPECT_EQ(command.setpoint, c.setpoint);
        EXPECT_FLOAT_EQ(command.value, c.value);
    }
    // The "OutputOff" row names no state and relies on the default, false.
    if (c.action == Action::SwitchOutput)
        EXPECT_EQ(command.on, c.on);
}

// Blanks and a line end around a number are accepted, as in " 1.25\n", but anything else after it
// refuses the whole payload. A setpoint payload that is no number gives -104, even SCPI's own word
// MAX, while 99 is read as a number and then fails the range check with -222. For the output, an
// unknown word gives -224. Topic words outside the known set, "reading" included, give -113
// whatever the payload.
INSTANTIATE_TEST_SUITE_P(
    Topics, MqttCommandTest,
    testing::Values(MqttCase{"Voltage", "voltage", "12.5", Action::WriteSetpoint, 0,
                             Setpoint::Voltage, 12.5f},
                    MqttCase{"CurrentWithLineEnd", "current", " 1.25\n", Action::WriteSetpoint, 0,
                             Setpoint::Current, 1.25f},
                    MqttCase{"VoltageProtection", "voltage-protection", "13", Action::WriteSetpoint,
                             0, Setpoint::Ovp, 13.0f},
                    MqttCase{"CurrentProtection", "current-protection", "2.5E0",
                             Action::WriteSetpoint, 0, Setpoint::Ocp, 2.5f},
                    MqttCase{"OutputOn", "output", "ON", Action::SwitchOutput, 0, Setpoint::Voltage,
                             0.0f, true},
                    MqttCase{"OutputOne", "output", "1", Action::SwitchOutput, 0, Setpoint::Voltage,
                             0.0f, true},
                    MqttCase{"OutputOff", "output", "off", Action::SwitchOutput},
                    MqttCase{"OutputMaybe", "output", "maybe", Action::Refused, -224},
                    // Nothing but a number reaches the parser: no second command rides along.
                    MqttCase{"CommandSmuggled", "voltage", "5;OUTP ON", Action::Refused, -104},
                    MqttCase{"LineSmuggled", "voltage", "5\nOUTP ON", Action::Refused, -104},
                    MqttCase{"NotANumber", "voltage", "MAX", Action::Refused, -104},
                    MqttCase{"Empty", "current", "", Action::Refused, -104},
                    MqttCase{"OverTheSupply", "voltage", "99", Action::Refused, -222},
                    MqttCase{"Negative", "current", "-1", Action::Refused, -222},
                    MqttCase{"UnknownTopic", "power", "5", Action::Refused, -113},
                    MqttCase{"ReadingIsNotACommand", "reading", "{}", Action::Refused, -113}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// tavrin-cli set and output: a setpoint or the output switch, written once the whole line is
// judged; over Modbus in a confirmed byte order and checked against the echo.
#include "cli_runner.h"

#include "json_line.h"

#include "core/protocol/modbus_frame.h"
#include "core/protocol/setpoint.h"
#include "core/protocol/supply_registers.h"
#include "core/text/code_page.h"

ExitCode CliRunner::set(const CliCommand& command) {
    ExitCode code = kExitOk;
    const SetpointFacts& facts = setpointFacts(command.setpoint);
    // The ramp is tested before the protocol, so rampVoltage() handles a ramped voltage on either
    // kind of line. Current and the protection setpoints, or a rate of 0, go on to a single direct
    // write.
    if (const Envelope limits = envelope();
        command.setpoint == Setpoint::Voltage && limits.rampVoltsPerSecond > 0.0) {
        code = rampVoltage(command, limits);
    } else if (m_protocol.protocol == SupplyProtocol::Text) {
        code = sendText(composeTextCommand(facts.setCommand, command.value));
    } else {
        // The four bytes of a float mean another number in another order, so a failed confirmation
        // returns before anything is encoded or written.
        if (const ExitCode confirmed = confirmOrder(command); confirmed != kExitOk)
            return confirmed;
        const FloatBytes data = floatToBytes(command.number, m_protocol.floatOrder);
        code =
            writeModbus(command, buildWriteRegisters(m_protocol.slave, facts.registerPair, data));
    }
    // Success alone prints JSON, and the value is the command's text rather than the parsed
    // number.
    if (code == kExitOk && m_options.json)
        print(JsonLine()
                  .text("set", command.quantityName)
                  .number("value", ascii(command.value))
                  .text("unit", facts.unit)
                  .str());
    return code;
}

ExitCode CliRunner::output(const CliCommand& command) {
    ExitCode code = kExitOk;
    // No confirmOrder() here: a coil carries one bit, not a float.
    if (m_protocol.protocol == SupplyProtocol::Text)
        code = sendText(composeTextCommand(command.on ? kCommandOutputOn : kCommandOutputOff));
    else
        code = writeModbus(command, buildWriteCoil(m_protocol.slave, kCoilOutput, command.on));
    if (code == kExitOk && m_options.json)
        print(JsonLine().text("output", command.on ? "on" : "off").str());
    return code;
}

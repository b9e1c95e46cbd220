/*
 * Turns an MQTT set message into SCPI text and hands it to the SCPI parser, so both routes share
 * one set of parsing rules. mqttCommandFor puts the retained check before that step and the
 * envelope check after it, and reports a refusal as a log line. The outcome of a command that was
 * carried out also ends in the log, where a success leaves no trace.
 */
#include "core/net/mqtt_command.h"

#include <array>
#include <string>
#include <utility>

namespace {

ScpiCommand refused(ScpiError error) {
    ScpiCommand command;
    command.action = ScpiCommand::Action::Refused;
    command.error = error;
    return command;
}

// The result is a view into the caller's text, so it lives no longer than that text. Line ends are
// dropped at the back alone: "12.5\r\n" gives "12.5".
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

} // namespace

ScpiCommand mqttCommand(std::string_view what, std::string_view payload) {
    payload = trimmed(payload);
    if (what == "output") {
        if (payload == "ON" || payload == "on" || payload == "1")
            return parseScpiLine("OUTP ON");
        if (payload == "OFF" || payload == "off" || payload == "0")
            return parseScpiLine("OUTP OFF");
        return refused(kScpiIllegalParameterValue);
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSetpoints = {{
        {"voltage", "VOLT"},
        {"current", "CURR"},
        {"voltage-protection", "VOLT:PROT"},
        {"current-protection", "CURR:PROT"},
    }};
    for (const auto& [name, header] : kSetpoints) {
        if (what != name)
            continue;
        // Only a number reaches the parser, so a payload cannot add a command of its own.
        if (!scpiNumber(payload))
            return refused(kScpiDataTypeError);
        // "voltage-protection" with "13" becomes "VOLT:PROT 13".
        return parseScpiLine(std::string(header) + " " + std::string(payload));
    }
    return refused(kScpiUndefinedHeader);
}

std::string mqttCommandShown(const std::string& what) {
    std::string shown = what.substr(0, 40);
    for (char& c : shown) {
        // Where char is signed, bytes from 0x80 up are negative and caught by the first test;
        // where it is unsigned, by the second.
        if (c < 0x20 || c > 0x7E)
            c = '?';
    }
    return "mqtt set/" + shown + (what.size() > 40 ? "..." : "");
}

std::optional<ScpiCommand> mqttCommandFor(const std::string& what, const std::string& payload,
                                          bool retained, const Envelope& envelope,
                                          std::string& refusal) {
    const std::string topic = mqttCommandShown(what);
    if (retained) {
        refusal = topic + " ignored: a retained command";
        return std::nullopt;
    }
    const ScpiCommand command = mqttCommand(what, payload);
    if (command.action == ScpiCommand::Action::Refused) {
        refusal = topic + " refused: " + std::string(command.error.text);
        return std::nullopt;
    }
    // Output commands carry no value to hold against the envelope, so they pass. Write permission
    // is not looked at here.
    if (command.action == ScpiCommand::Action::WriteSetpoint) {
        if (auto refused = envelopeRefusal(envelope, command.setpoint, command.value)) {
            refusal = topic + " refused: " + *refused;
            return std::nullopt;
        }
    }
    return command;
}

void MqttAnswerLog::answer(std::uint64_t, NetAnswer answer) {
    if (answer.error.code != 0)
        m_log("mqtt command failed: " + std::to_string(answer.error.code) + " " +
              std::string(answer.error.text) +
              (answer.detail.empty() ? "" : " (" + answer.detail + ")"));
}

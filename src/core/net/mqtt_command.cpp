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
        return parseScpiLine(std::string(header) + " " + std::string(payload));
    }
    return refused(kScpiUndefinedHeader);
}

#pragma once

#include "core/net/net_request.h"
#include "core/net/scpi_parser.h"
#include "core/safety/envelope.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// A command that came over MQTT on "<prefix>/set/<what>", as the SCPI command that does the same,
// so that it takes the network fronts' one path to the supply (write permission, envelope,
// the fair queue):
//   voltage 12.5 -> VOLT 12.5     voltage-protection 13 -> VOLT:PROT 13
//   current 1.2  -> CURR 1.2      current-protection 2  -> CURR:PROT 2
//   output ON|OFF|1|0 -> OUTP ON|OFF
// The payload is a number (or the output's word) and nothing else; anything else is Refused with
// the error that says why.
ScpiCommand mqttCommand(std::string_view what, std::string_view payload);

// "mqtt set/<what>" for one log line, `what` being a topic level from the broker: printable
// ASCII, at most 40 characters of it.
std::string mqttCommandShown(const std::string& what);

// The command to carry out for a message a writing bench received, or nothing, with the log line
// that says why not ("mqtt set/voltage refused: ..."): a retained message (the broker kept it
// from before, and it would be carried out again at every reconnection), a command that does
// not map, or a setpoint the envelope refuses.
std::optional<ScpiCommand> mqttCommandFor(const std::string& what, const std::string& payload,
                                          bool retained, const Envelope& envelope,
                                          std::string& refusal);

// The client number of requests that come over MQTT; the network fronts count up from 1.
inline constexpr std::uint64_t kMqttClient = ~std::uint64_t{0};

// Where an MQTT command's answer goes: the log, as the client that sent it hears nothing back.
class MqttAnswerLog : public NetAnswerSink {
public:
    explicit MqttAnswerLog(std::function<void(const std::string&)> log) : m_log(std::move(log)) {}
    void answer(std::uint64_t client, NetAnswer answer) override;

private:
    std::function<void(const std::string&)> m_log;
};

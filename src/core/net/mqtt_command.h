#pragma once

#include "core/net/scpi_parser.h"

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

#pragma once

#include "core/metrics/prometheus_text.h"

#include <string>

// One bench's last reading as a JSON object, the payload an MQTT subscriber (a dashboard, a
// home-lab or SCADA tool) receives at every poll:
//   {"supply":"bench-1","port":"/dev/ttyUSB0","time":"2024-05-01T12:03:07.123+00:00",
//    "volts":12,"amps":1.25,"watts":15,"mode":"CV","output":true,"energy_Wh":1.5,"charge_Ah":0.2}
// Times are UTC; numbers are the shortest text that gives the value back; a value that is not a
// finite number is null. "time" and the readings are left out before the first reading.
std::string readingJson(const BenchSnapshot& bench);

// A JSON string literal: the quotes, with '"', '\\' and the control characters escaped.
std::string jsonString(const std::string& text);

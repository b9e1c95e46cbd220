/*
 * Builds the JSON object for one bench by appending members to a string. Text goes through
 * jsonString() and numbers through jsonNumber(), so the result stays valid JSON whatever the names
 * or values hold.
 */
#include "core/metrics/reading_json.h"

#include "core/protocol/supply_mode.h"
#include "core/text/local_time.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// JSON has no word for NaN or infinity, hence null; std::to_chars ignores the locale, so the
// decimal mark is a point.
std::string jsonNumber(double value) {
    if (!std::isfinite(value))
        return "null";
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), written.ptr);
}

} // namespace

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes above 0x7f are negative and would pass for control
        // characters; as unsigned they are copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string readingJson(const BenchSnapshot& bench) {
    std::string out = "{\"supply\":" + jsonString(bench.supply) +
                      ",\"port\":" + jsonString(bench.port) +
                      ",\"link\":" + (bench.linkUp ? "true" : "false");
    if (bench.last) {
        const Reading& r = *bench.last;
        out += ",\"time\":" + jsonString(isoTimestamp(fixedOffsetTimeOf(r.wallTime, 0)));
        out += ",\"volts\":" + jsonNumber(r.volts);
        out += ",\"amps\":" + jsonNumber(r.amps);
        out += ",\"watts\":" + jsonNumber(r.watts);
        out += ",\"mode\":" + jsonString(std::string(modeName(r.mode)));
        out += std::string(",\"output\":") + (r.mode == SupplyMode::Off ? "false" : "true");
    }
    // Joules and coulombs become watt-hours and ampere-hours: 5400 J gives 1.5 and 720 C gives
    // 0.2. Both are written even before the first reading.
    out += ",\"energy_Wh\":" + jsonNumber(bench.energyJoules / 3600.0);
    out += ",\"charge_Ah\":" + jsonNumber(bench.chargeCoulombs / 3600.0);
    return out + "}";
}

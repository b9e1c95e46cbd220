#pragma once

#include "core/protocol/setpoint.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class IniFile;

// The operator's envelope: limits below the supply's own that every path which drives the supply
// checks before anything goes on the wire (the main window, the Modbus panel, tavrin-cli, and the
// fronts that drive the supply with nobody at the window). It is kept in the settings file, in
// section "LIMITS"; a key that is missing or empty sets no limit beyond the supply's own.
struct Envelope {
    // The highest value accepted for each setpoint, indexed by Setpoint.
    std::array<std::optional<float>, 4> highest{};
    // The highest measured power (W); above it the output is switched off.
    std::optional<double> powerWatts;
    // The fastest voltage change (V/s); 0 sets a new voltage at once.
    double rampVoltsPerSecond = 0.0;
    // The output is switched off after this many seconds on; 0 never.
    double onTimeSeconds = 0.0;
    // Switch the output off before the port is closed or the program exits.
    bool outputOffOnExit = false;
    // Where the envelope came from, for the messages ("" when it has no file).
    std::string source;
    // Why the envelope could not be read, when it could not: then every setpoint write is refused
    // (switching the output off is never refused). A limit that cannot be read must not leave the
    // setpoint open.
    std::string unreadable;

    std::optional<float> highestOf(Setpoint setpoint) const {
        return highest[static_cast<std::size_t>(setpoint)];
    }
};

// Where a part that acts on the envelope takes it from, asked at each action: the program's and
// tavrin-cli's envelope in force.
using EnvelopeSource = std::function<Envelope()>;

// The section and its keys, in the order they are written.
inline constexpr std::u16string_view kLimitsSection = u"LIMITS";
struct EnvelopeKey {
    std::u16string_view key;
    std::string_view name; // the plain name in messages
};
inline constexpr std::array<EnvelopeKey, 4> kSetpointLimitKeys = {{
    {u"VOLTAGE", "voltage"},
    {u"CURRENT", "current"},
    {u"OVP", "over-voltage protection"},
    {u"OCP", "over-current protection"},
}};
inline constexpr std::u16string_view kPowerKey = u"POWER";
inline constexpr std::u16string_view kRampKey = u"RAMP";
inline constexpr std::u16string_view kOnTimeKey = u"ONTIME";
inline constexpr std::u16string_view kOffOnExitKey = u"OFFONEXIT";

// The envelope as the file holds it, with what was wrong in it. A value that is not a number
// (or is negative, or not 0/1 for OFFONEXIT) makes the envelope unreadable. A setpoint limit above
// the supply's own is reported and stands at the supply's own: nothing in the file can widen
// what the supply takes.
struct EnvelopeRead {
    Envelope envelope;
    std::vector<std::string> problems; // one line each, naming the key and the file
};
EnvelopeRead readEnvelope(const IniFile& ini);

// Writes every key of the section, in the order above: a setpoint limit with the setpoint's
// decimals, POWER with 1, RAMP with 2, ONTIME in whole seconds, OFFONEXIT as 0 or 1, and a missing
// limit as an empty value. False when the file could not be written (it is then unchanged, or
// holds the keys written before the failure).
bool writeEnvelope(IniFile& ini, const Envelope& envelope);

// Nothing when the envelope lets `value` through for `setpoint`; otherwise the message the
// operator reads, naming the limit and where it comes from. Values the supply itself refuses are
// not judged here: each path keeps its own message for those.
std::optional<std::string> envelopeRefusal(const Envelope& envelope, Setpoint setpoint,
                                           float value);

// A setpoint value as the messages show it: the setpoint's decimals and its unit ("5.00 V").
std::string limitText(Setpoint setpoint, float value);

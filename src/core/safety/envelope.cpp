/*
 * Turns the LIMITS section of a settings file into an Envelope and back, and judges setpoint
 * values against the result. Reading takes each key through readNumber, which tells an absent key
 * from a bad one. A bad one goes to markUnreadable, which lists the problem and fills
 * Envelope::unreadable. envelopeRefusal looks at that text before it looks at a limit, so one bad
 * key blocks the writes of every setpoint, not just its own.
 */
#include "core/safety/envelope.h"

#include "core/settings/ini_file.h"
#include "core/text/code_page.h"
#include "core/text/number_text.h"

#include <cmath>

namespace {

constexpr int kPowerLimitDecimals = 1;
constexpr int kRampLimitDecimals = 2;

std::string keyName(std::u16string_view key) {
    return ascii(key);
}

std::string whereOf(const Envelope& envelope, std::u16string_view key) {
    std::string where = keyName(key) + " in [" + ascii(kLimitsSection) + "]";
    if (!envelope.source.empty())
        where += " of " + envelope.source;
    return where;
}

// A key's value: nothing when it is missing or empty, a number, or a problem.
struct KeyValue {
    // False means the key sets nothing. True with an empty number is the bad value, so callers
    // must test this before they look at the number.
    bool present = false;
    std::optional<double> number;
};

KeyValue readNumber(const IniFile& ini, std::u16string_view key) {
    std::u16string value;
    // A result of 0 stands for a missing key and for an empty value alike, which is how
    // writeEnvelope can store "no limit" as an empty string.
    if (ini.readString(kLimitsSection, key, value) == 0)
        return {};
    const std::optional<double> number = finiteNumber(ascii(value), std::chars_format::fixed);
    // Zero passes as a real value: VOLTAGE=0 becomes a limit that refuses everything above 0, not
    // an absent limit.
    if (!number || *number < 0.0)
        return {true, std::nullopt};
    return {true, number};
}

void markUnreadable(EnvelopeRead& read, std::u16string_view key, const IniFile& ini) {
    // KeyValue does not carry the text, so it is read again here to quote it to the operator as it
    // stands in the file.
    std::u16string value;
    ini.readString(kLimitsSection, key, value);
    const std::string line = whereOf(read.envelope, key) + ": \"" + ascii(value) +
                             "\" is not a limit; every setpoint is refused until it is mended";
    read.problems.push_back(line);
    // Only the first bad key becomes the reason quoted in refusals; the others are found in
    // problems.
    if (read.envelope.unreadable.empty())
        read.envelope.unreadable = line;
}

} // namespace

EnvelopeRead readEnvelope(const IniFile& ini) {
    EnvelopeRead read;
    Envelope& envelope = read.envelope;
    // Set before any key is read, because whereOf takes the file name from here for every problem
    // line.
    envelope.source = ini.path();
    for (Setpoint setpoint : kAllSetpoints) {
        // The table is indexed by the enum's value, so its order and that of Envelope::highest
        // must follow Setpoint. A new setpoint needs an entry in both.
        const std::u16string_view key = kSetpointLimitKeys[static_cast<std::size_t>(setpoint)].key;
        const KeyValue value = readNumber(ini, key);
        if (!value.present)
            continue;
        // The setpoint's entry in highest stays empty here, which alone would mean "no limit". The
        // unreadable text set by markUnreadable is what keeps the setpoint closed.
        if (!value.number) {
            markUnreadable(read, key, ini);
            continue;
        }
        const SetpointFacts& facts = setpointFacts(setpoint);
        // Limits are kept in single precision because the values judged later are floats. Against
        // a double limit of 0.1, the float 0.1 (about 0.1000000015) would count as above it and be
        // refused.
        float limit = toSingle(*value.number);
        // Too high a limit is a problem but does not make the envelope unreadable: it is lowered
        // to the supply's own and setpoints can still be written.
        if (limit > facts.limit) {
            read.problems.push_back(whereOf(envelope, key) + ": " + limitText(setpoint, limit) +
                                    " is above what the supply takes; " +
                                    limitText(setpoint, facts.limit) + " stands");
            limit = facts.limit;
        }
        envelope.highest[static_cast<std::size_t>(setpoint)] = limit;
    }
    // Absent and 0 differ here: without the key no power is judged, while POWER=0 makes
    // OutputWatch trip on any reading above 0 W. For RAMP and ONTIME a 0 turns the feature off.
    if (const KeyValue power = readNumber(ini, kPowerKey); power.present) {
        if (power.number)
            envelope.powerWatts = *power.number;
        else
            markUnreadable(read, kPowerKey, ini);
    }
    if (const KeyValue ramp = readNumber(ini, kRampKey); ramp.present) {
        if (ramp.number)
            envelope.rampVoltsPerSecond = *ramp.number;
        else
            markUnreadable(read, kRampKey, ini);
    }
    if (const KeyValue onTime = readNumber(ini, kOnTimeKey); onTime.present) {
        if (onTime.number)
            envelope.onTimeSeconds = *onTime.number;
        else
            markUnreadable(read, kOnTimeKey, ini);
    }
    // Comparing doubles exactly is fine, as 0 and 1 have exact values. Anything else, such as 2 or
    // 0.5, makes the whole envelope unreadable and so stops setpoint writes too.
    if (const KeyValue offOnExit = readNumber(ini, kOffOnExitKey); offOnExit.present) {
        if (offOnExit.number && (*offOnExit.number == 0.0 || *offOnExit.number == 1.0))
            envelope.outputOffOnExit = *offOnExit.number == 1.0;
        else
            markUnreadable(read, kOffOnExitKey, ini);
    }
    return read;
}

bool writeEnvelope(IniFile& ini, const Envelope& envelope) {
    bool written = true;
    for (Setpoint setpoint : kAllSetpoints) {
        const std::optional<float> limit = envelope.highestOf(setpoint);
        // The write stands to the left of && so that it runs even after an earlier key has failed.
        // With the operands swapped, the first failure would skip all the keys after it.
        written = ini.writeString(kLimitsSection,
                                  kSetpointLimitKeys[static_cast<std::size_t>(setpoint)].key,
                                  limit ? utf16(fixedText(static_cast<double>(*limit),
                                                          setpointFacts(setpoint).decimals))
                                        : u"") &&
                  written;
    }
    const auto number = [](double value, int decimals) {
        return utf16(fixedText(value, decimals));
    };
    written = ini.writeString(
                  kLimitsSection, kPowerKey,
                  envelope.powerWatts ? number(*envelope.powerWatts, kPowerLimitDecimals) : u"") &&
              written;
    written = ini.writeString(kLimitsSection, kRampKey,
                              number(envelope.rampVoltsPerSecond, kRampLimitDecimals)) &&
              written;
    // Rounded to the nearest whole second, halves upwards: 9.6 is stored as 10 and 2.5 as 3.
    written = ini.writeString(kLimitsSection, kOnTimeKey,
                              number(std::round(envelope.onTimeSeconds), 0)) &&
              written;
    written =
        ini.writeString(kLimitsSection, kOffOnExitKey, envelope.outputOffOnExit ? u"1" : u"0") &&
        written;
    return written;
}

std::optional<std::string> envelopeRefusal(const Envelope& envelope, Setpoint setpoint,
                                           float value) {
    const EnvelopeKey& key = kSetpointLimitKeys[static_cast<std::size_t>(setpoint)];
    // Comes before the limit is looked up, since the key that could not be read has left its entry
    // empty and would otherwise let the value through.
    if (!envelope.unreadable.empty())
        return limitText(setpoint, value) + " refused: the limits cannot be read (" +
               envelope.unreadable + ")";
    // A value equal to the limit passes: with a limit of 5.00, 5.00 goes through and 5.01 is
    // refused.
    const std::optional<float> limit = envelope.highestOf(setpoint);
    // Written so that a value that is no number (NaN) is refused too.
    if (!limit || value <= *limit)
        return std::nullopt;
    return limitText(setpoint, value) + " refused: above the " + std::string(key.name) +
           " limit of " + limitText(setpoint, *limit) + " (" + whereOf(envelope, key.key) + ")";
}

std::string limitText(Setpoint setpoint, float value) {
    const SetpointFacts& facts = setpointFacts(setpoint);
    return fixedText(static_cast<double>(value), facts.decimals) + " " + std::string(facts.unit);
}

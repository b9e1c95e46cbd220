/*
 * Reads the operator's limits from a settings file, checks the set commands of a call against them
 * and prints them. The envelope is loaded once and then handed to the check or the printer,
 * neither of which changes it. A limit is turned into text with a fixed number of decimals, the
 * same for the plain lines and the JSON line, so the two forms agree on the digits.
 */
#include "cli_limits.h"

#include "json_line.h"

#include "core/settings/ini_file.h"
#include "core/settings/settings.h"
#include "core/text/code_page.h"
#include "core/text/number_text.h"

#include <cmath>
#include <filesystem>

namespace {

constexpr int kPowerLimitDecimals = 1;
constexpr int kRampLimitDecimals = 2;

// Uses the setpoint's value as an index, so the key table must stay in the order of the Setpoint
// enum.
std::string keyOf(Setpoint setpoint) {
    return ascii(kSetpointLimitKeys[static_cast<std::size_t>(setpoint)].key);
}

// Changes A to Z only, whatever the locale; other bytes pass through as they are.
std::string lowerCase(std::string text) {
    for (char& c : text)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

// A setpoint limit as the file would hold it: the setpoint's decimals, or nothing.
std::optional<std::string> setpointLimit(const Envelope& envelope, Setpoint setpoint) {
    const std::optional<float> limit = envelope.highestOf(setpoint);
    if (!limit)
        return std::nullopt;
    return fixedText(static_cast<double>(*limit), setpointFacts(setpoint).decimals);
}

} // namespace

std::string settingsPathOf(const CliOptions& options) {
    return options.settingsPath.empty() ? std::string(kSettingsPath) : options.settingsPath;
}

Envelope loadCliEnvelope(const CliOptions& options, std::ostream& err) {
    const IniFile ini(settingsPathOf(options));
    EnvelopeRead read = readEnvelope(ini);
    // Problems are reported but do not stop the load: the envelope is returned either way, with
    // its `unreadable` text where that is set.
    for (const std::string& problem : read.problems)
        err << "tavrin-cli: " << problem << std::endl;
    // A member of a local object is not moved by a plain return, so without std::move the envelope
    // would be copied.
    return std::move(read.envelope);
}

std::optional<std::string> envelopeRefusalOf(const CliOptions& options, const Envelope& envelope) {
    for (const CliCommand& command : options.commands) {
        if (command.kind != CliCommand::Kind::Set)
            continue;
        // Stops at the first refusal in the order of the command line; later ones are not named.
        if (const auto refusal = envelopeRefusal(envelope, command.setpoint, command.number))
            return command.word + ": " + *refusal;
    }
    return std::nullopt;
}

void printLimits(const Envelope& envelope, bool json, std::ostream& out) {
    // With an error code exists() does not throw; a path that cannot be examined counts as not
    // found.
    std::error_code ec;
    const bool found = std::filesystem::exists(envelope.source, ec);
    // An empty text stands for "no power limit" in both forms below.
    const std::string power =
        envelope.powerWatts ? fixedText(*envelope.powerWatts, kPowerLimitDecimals) : std::string();
    const std::string ramp = fixedText(envelope.rampVoltsPerSecond, kRampLimitDecimals);
    const std::string onTime = fixedText(std::round(envelope.onTimeSeconds), 0);
    if (json) {
        JsonLine line;
        line.text("file", envelope.source).boolean("found", found);
        for (Setpoint setpoint : kAllSetpoints) {
            const auto limit = setpointLimit(envelope, setpoint);
            // The limit is handed over as finished text, which keeps its fixed decimals; a
            // setpoint without one is given as null.
            line.number(lowerCase(keyOf(setpoint)), limit ? *limit : "null");
        }
        line.number("power", power.empty() ? "null" : power)
            .number("ramp", ramp)
            .number("ontime", onTime)
            .boolean("offonexit", envelope.outputOffOnExit);
        if (!envelope.unreadable.empty())
            line.text("unreadable", envelope.unreadable);
        out << line.str() << std::endl;
        return;
    }
    out << "file " << envelope.source << (found ? "" : " (not found: no limits of its own)")
        << '\n';
    if (!envelope.unreadable.empty())
        out << "every setpoint is refused: " << envelope.unreadable << '\n';
    for (Setpoint setpoint : kAllSetpoints) {
        // A setpoint without a limit here shows the supply's own limit instead, so the reader
        // still sees what bounds it.
        const auto limit = setpointLimit(envelope, setpoint);
        const SetpointFacts& facts = setpointFacts(setpoint);
        out << keyOf(setpoint) << ' '
            << (limit ? *limit + " " + std::string(facts.unit)
                      : "none (the supply's own: " + limitText(setpoint, facts.limit) + ")")
            << '\n';
    }
    out << ascii(kPowerKey) << ' ' << (power.empty() ? std::string("none") : power + " W") << '\n';
    // A ramp of 0 means the voltage is set in one step, and an on-time of 0 that no time limit
    // applies; the notes in brackets say so.
    out << ascii(kRampKey) << ' ' << ramp << " V/s"
        << (envelope.rampVoltsPerSecond > 0.0 ? "" : " (at once)") << '\n';
    out << ascii(kOnTimeKey) << ' ' << onTime << " s"
        << (envelope.onTimeSeconds > 0.0 ? "" : " (never)") << '\n';
    out << ascii(kOffOnExitKey) << ' ' << (envelope.outputOffOnExit ? 1 : 0) << '\n';
    out.flush();
}

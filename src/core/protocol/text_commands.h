#pragma once

#include <optional>
#include <string>
#include <string_view>

// The supply's text command set as the program and tavrin-cli send it: the command words, the
// formats of volts and amperes, and the rules a setpoint's text goes through (the setpoints'
// own facts are in setpoint.h). Every
// command goes out as its text followed by exactly one line feed, converted to the ANSI code page.

// Setting a value: the "%s" is the value's text.
inline constexpr std::u16string_view kCommandVoltageSet = u"VSET1:%s";
inline constexpr std::u16string_view kCommandCurrentSet = u"ISET1:%s";
inline constexpr std::u16string_view kCommandOvpSet = u"OVP1:%s";
inline constexpr std::u16string_view kCommandOcpSet = u"OCP1:%s";
// Switching the output: "%d" is 1 for on, 0 for off.
inline constexpr std::u16string_view kCommandOutput = u"OUT%d";
inline constexpr std::u16string_view kCommandOutputOn = u"OUT1";
inline constexpr std::u16string_view kCommandOutputOff = u"OUT0";

// Queries; each answers one value (see text_replies.h for the shapes).
inline constexpr std::u16string_view kQueryVoltageOut = u"VOUT1?";
inline constexpr std::u16string_view kQueryCurrentOut = u"IOUT1?";
inline constexpr std::u16string_view kQueryVoltageSet = u"VSET1?";
inline constexpr std::u16string_view kQueryCurrentSet = u"ISET1?";
inline constexpr std::u16string_view kQueryOvp = u"OVP1?";
inline constexpr std::u16string_view kQueryOcp = u"OCP1?";
inline constexpr std::u16string_view kQueryPower = u"POWER?";
inline constexpr std::u16string_view kQueryMode = u"MOUT1?";
inline constexpr std::u16string_view kQueryIdentification = u"*IDN?";
inline constexpr std::u16string_view kQueryStatus = u"STATUS?";

inline constexpr char16_t kCommandEnd = u'\n';

// How many decimals the supply's commands and answers carry.
inline constexpr int kVoltageDecimals = 2; // "%.2f"
inline constexpr int kCurrentDecimals = 3; // "%.3f"
// The supply answers POWER? in watts with two decimals.
inline constexpr int kPowerDecimals = 2;

struct SetpointFacts; // setpoint.h

// The command with its one "%s" or "%d" replaced by the argument and the line feed appended.
std::u16string composeTextCommand(std::u16string_view format, std::u16string_view argument);
// A command without argument, with its line feed.
std::u16string composeTextCommand(std::u16string_view word);

// The value in a setpoint's format ("%.2f" or "%.3f"), with a decimal point in any locale.
std::u16string formatSetpointValue(float value, int decimals);

// Leaving a setpoint edit: a value above the limit is replaced by the limit in the setpoint's
// format; any other text (12.5, empty, non-numeric) stays as it is and nothing is returned.
std::optional<std::u16string> limitedTextOnLeaving(float limit, int decimals,
                                                   std::u16string_view text);

// A value given as text by someone who cannot be asked again (a script, the command line): it is
// sent only when it is exactly what the operator could have typed into the setpoint's edit
// (digits with at most one decimal point, not starting with it), is within the limit, and carries
// no more significant decimals than the command's format, so that the value on the wire is the one
// that was meant. Nothing is clamped or rounded.
enum class SetpointCheck {
    Accepted,
    NotANumber,      // empty, a sign, an exponent, blanks, a second point, ...
    AboveLimit,      // above 61 V or 10 A
    TooManyDecimals, // 12.345 V: the supply takes hundredths of a volt
};

struct CheckedSetpoint {
    SetpointCheck check = SetpointCheck::NotANumber;
    float value = 0.0f;    // the single the text reads as (also when refused for its size)
    std::u16string wire{}; // Accepted: the value in the setpoint's format
};

CheckedSetpoint checkSetpointText(const SetpointFacts& facts, std::u16string_view text);

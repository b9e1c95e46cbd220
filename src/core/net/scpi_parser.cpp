/*
 * Turns received text into commands and errors into reply text, keeping no state between calls.
 * takeScpiLine() cuts one line off the front of the input; parseScpiLine() splits such a line into
 * header and parameter, breaks the header into its colon-separated nodes and tries them against
 * fixed patterns. A line it cannot accept comes back as a Refused command carrying the error, so a
 * caller handles good and bad lines through the same type. Setpoint values are rounded and checked
 * against the limit here as well.
 */
#include "core/net/scpi_parser.h"

#include "core/text/number_text.h"

#include <cmath>
#include <vector>

namespace {

struct Mnemonic {
    std::string_view longForm; // upper case
    std::size_t shortLength;   // the short form is the long form's first letters
};

constexpr Mnemonic kSource{"SOURCE", 4};
constexpr Mnemonic kVoltage{"VOLTAGE", 4};
constexpr Mnemonic kCurrent{"CURRENT", 4};
constexpr Mnemonic kProtection{"PROTECTION", 4};
constexpr Mnemonic kMeasure{"MEASURE", 4};
constexpr Mnemonic kPower{"POWER", 3};
constexpr Mnemonic kDc{"DC", 2};
constexpr Mnemonic kOutput{"OUTPUT", 4};
constexpr Mnemonic kState{"STATE", 4};
constexpr Mnemonic kSystem{"SYSTEM", 4};
constexpr Mnemonic kError{"ERROR", 3};
constexpr Mnemonic kNext{"NEXT", 4};

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Folds the case of `a` only, so `b` must already be upper case; a lower-case letter in `b` would
// never match.
bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != b[i])
            return false;
    }
    return true;
}

// Takes the full long form or the exact short form and nothing between: "VOLT" and "VOLTAGE"
// match, "VOLTA" does not.
bool matches(std::string_view word, const Mnemonic& mnemonic) {
    return sameLetters(word, mnemonic.longForm) ||
           sameLetters(word, mnemonic.longForm.substr(0, mnemonic.shortLength));
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

ScpiCommand refused(const ScpiError& error) {
    ScpiCommand command;
    command.action = ScpiCommand::Action::Refused;
    command.error = error;
    return command;
}

ScpiCommand action(ScpiCommand::Action what) {
    ScpiCommand command;
    command.action = what;
    return command;
}

// The nodes of a header; empty words mean a misplaced colon.
std::vector<std::string_view> nodesOf(std::string_view header) {
    std::vector<std::string_view> nodes;
    if (!header.empty() && header.front() == ':')
        header.remove_prefix(1);
    // Runs at least once, so an empty header yields one empty node. "VOLT:" yields "VOLT" and an
    // empty node, which parseScpiLine() refuses as a syntax error.
    while (true) {
        const std::size_t colon = header.find(':');
        nodes.push_back(header.substr(0, colon));
        if (colon == std::string_view::npos)
            break;
        header.remove_prefix(colon + 1);
    }
    return nodes;
}

// Walks the nodes: each pattern entry must match the next node; optional entries may be left
// out (SOURce, :DC, :STATe, :NEXT).
struct Node {
    const Mnemonic* mnemonic;
    bool optional;
};

// Greedy, without going back: an optional entry that does not fit is skipped and the same node is
// tried on the next entry. For "VOLT" against SOURce (optional), VOLTage, the first entry is
// skipped and the second takes the node.
bool matchNodes(const std::vector<std::string_view>& nodes, std::initializer_list<Node> pattern) {
    std::size_t at = 0;
    for (const Node& node : pattern) {
        if (at < nodes.size() && matches(nodes[at], *node.mnemonic))
            ++at;
        else if (!node.optional)
            return false;
    }
    // Nodes left over mean another command: "VOLT:PROT" against the plain voltage pattern stops at
    // 1 of 2 nodes and fails.
    return at == nodes.size();
}

// Shared by the four setpoints. A query must come without a parameter and a write must have one;
// the value is then parsed, rounded and checked, in that order, before the command is marked as a
// write.
ScpiCommand setpointCommand(Setpoint setpoint, bool query, std::string_view parameter) {
    ScpiCommand command;
    command.setpoint = setpoint;
    if (query) {
        if (!parameter.empty())
            return refused(kScpiParameterNotAllowed);
        command.action = ScpiCommand::Action::ReadSetpoint;
        return command;
    }
    if (parameter.empty())
        return refused(kScpiMissingParameter);
    const std::optional<double> number = scpiNumber(parameter);
    if (!number)
        return refused(kScpiDataTypeError);
    const SetpointFacts& facts = setpointFacts(setpoint);
    const double scale = std::pow(10.0, facts.decimals);
    // Above any limit, rounding could overflow; such a value is out of range either way.
    if (*number < 0.0 || *number > 1e6)
        return refused(kScpiDataOutOfRange);
    // With 2 decimals, 12.346 becomes 1234.6, rounds to 1235 and gives 12.35.
    const double rounded = std::round(*number * scale) / scale;
    // The limit is compared after rounding, since the rounded value is what gets sent: with a
    // limit of 30 and 2 decimals, 30.004 is taken as 30.00 while 30.006 becomes 30.01 and is
    // refused.
    if (rounded > static_cast<double>(facts.limit))
        return refused(kScpiDataOutOfRange);
    command.action = ScpiCommand::Action::WriteSetpoint;
    // "-0" passes the test for negative numbers, as -0.0 is not less than 0.0; this turns it into
    // a plain zero so that no minus sign reaches the supply.
    command.value = rounded == 0.0 ? 0.0f : static_cast<float>(rounded);
    return command;
}

} // namespace

std::optional<double> scpiNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    // The standard's numbers start with a digit, a sign or a point; from_chars takes no more.
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    // Letting through number characters alone keeps out words such as "inf" and "nan", which
    // from_chars would accept.
    for (const char c : text) {
        const bool allowed =
            (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
        if (!allowed)
            return std::nullopt;
    }
    return finiteNumber(text, std::chars_format::general);
}

// Works through the line in stages: trim, split at the first blank, strip the question mark, check
// the header's characters, then try the common commands and the patterns. The first failing stage
// decides the error.
ScpiCommand parseScpiLine(std::string_view line) {
    line = trimmed(line);
    if (line.empty())
        return action(ScpiCommand::Action::None);
    std::size_t blank = 0;
    while (blank < line.size() && !isBlank(line[blank]))
        ++blank;
    std::string_view header = line.substr(0, blank);
    const std::string_view parameter = trimmed(line.substr(blank));
    // The line was trimmed and is not empty, so the header has at least one character and back()
    // is valid.
    const bool query = header.back() == '?';
    if (query)
        header.remove_suffix(1);
    for (const char c : header) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == ':' || c == '*';
        if (!allowed)
            return refused(kScpiSyntaxError);
    }

    // Common commands exist in one form each: *IDN and *OPC as queries, *CLS as a command. The
    // other form, such as *CLS?, is an undefined header.
    if (!header.empty() && header.front() == '*') {
        const bool identify = sameLetters(header, "*IDN");
        const bool complete = sameLetters(header, "*OPC");
        const bool clear = sameLetters(header, "*CLS");
        if (!(identify && query) && !(complete && query) && !(clear && !query))
            return refused(kScpiUndefinedHeader);
        if (!parameter.empty())
            return refused(kScpiParameterNotAllowed);
        return action(identify   ? ScpiCommand::Action::Identify
                      : complete ? ScpiCommand::Action::OperationComplete
                                 : ScpiCommand::Action::ClearErrors);
    }

    const std::vector<std::string_view> nodes = nodesOf(header);
    for (const std::string_view node : nodes) {
        if (node.empty())
            return refused(kScpiSyntaxError);
    }
    // A pattern matches only when it uses up all the nodes, so the short patterns can stand before
    // the longer ones that begin the same way.
    if (matchNodes(nodes, {{&kSource, true}, {&kVoltage, false}}))
        return setpointCommand(Setpoint::Voltage, query, parameter);
    if (matchNodes(nodes, {{&kSource, true}, {&kCurrent, false}}))
        return setpointCommand(Setpoint::Current, query, parameter);
    if (matchNodes(nodes, {{&kSource, true}, {&kVoltage, false}, {&kProtection, false}}))
        return setpointCommand(Setpoint::Ovp, query, parameter);
    if (matchNodes(nodes, {{&kSource, true}, {&kCurrent, false}, {&kProtection, false}}))
        return setpointCommand(Setpoint::Ocp, query, parameter);

    struct Measured {
        const Mnemonic* mnemonic;
        SupplyQuantity quantity;
    };
    for (const Measured& m : {Measured{&kVoltage, SupplyQuantity::VoltageOut},
                              Measured{&kCurrent, SupplyQuantity::CurrentOut},
                              Measured{&kPower, SupplyQuantity::Power}}) {
        if (matchNodes(nodes, {{&kMeasure, false}, {m.mnemonic, false}, {&kDc, true}})) {
            // The header is known but has no command form, so without its question mark it counts
            // as undefined.
            if (!query)
                return refused(kScpiUndefinedHeader);
            if (!parameter.empty())
                return refused(kScpiParameterNotAllowed);
            ScpiCommand command = action(ScpiCommand::Action::Measure);
            command.quantity = m.quantity;
            return command;
        }
    }

    if (matchNodes(nodes, {{&kOutput, false}, {&kState, true}})) {
        if (query) {
            if (!parameter.empty())
                return refused(kScpiParameterNotAllowed);
            return action(ScpiCommand::Action::ReadOutput);
        }
        if (parameter.empty())
            return refused(kScpiMissingParameter);
        // The digits are compared as text: "1" switches on, while "1.0" or "01" is refused as an
        // illegal value.
        const bool on = sameLetters(parameter, "ON") || parameter == "1";
        const bool off = sameLetters(parameter, "OFF") || parameter == "0";
        if (!on && !off)
            return refused(kScpiIllegalParameterValue);
        ScpiCommand command = action(ScpiCommand::Action::SwitchOutput);
        command.on = on;
        return command;
    }

    if (matchNodes(nodes, {{&kSystem, false}, {&kError, false}, {&kNext, true}})) {
        if (!query)
            return refused(kScpiUndefinedHeader);
        if (!parameter.empty())
            return refused(kScpiParameterNotAllowed);
        return action(ScpiCommand::Action::NextError);
    }
    return refused(kScpiUndefinedHeader);
}

// Leaves NeedMore, with nothing used, while there is no LF and the input is still within maxLine.
// The limit is tested with and without an LF, so an endless line is caught before its end arrives;
// a CR before the LF counts towards it.
ScpiLineTake takeScpiLine(std::string_view received, std::size_t maxLine) {
    ScpiLineTake take;
    const std::size_t end = received.find('\n');
    if (end == std::string_view::npos) {
        if (received.size() > maxLine)
            take.state = ScpiLineTake::State::TooLong;
        return take;
    }
    if (end > maxLine) {
        take.state = ScpiLineTake::State::TooLong;
        return take;
    }
    std::string_view line = received.substr(0, end);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    take.state = ScpiLineTake::State::Line;
    take.line = std::string(line);
    // Counts the line end too: for "*IDN?\r\nVOLT?" the LF is at 6, the line is "*IDN?" and 7
    // bytes are used, leaving "VOLT?" for the next call.
    take.used = end + 1;
    return take;
}

// Code -113 with the detail FOO gives -113,"Undefined header;FOO"; without a detail the semicolon
// is left out too.
std::string scpiErrorReply(const ScpiError& error, std::string_view detail) {
    std::string reply = std::to_string(error.code) + ",\"" + std::string(error.text);
    if (!detail.empty()) {
        reply += ';';
        // A quote inside the string would end it early; the standard doubles it.
        for (const char c : detail) {
            reply += c;
            if (c == '"')
                reply += '"';
        }
    }
    return reply + "\"";
}

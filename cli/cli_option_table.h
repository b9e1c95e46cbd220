#pragma once

#include "cli_options.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

// Where an option is given: among the commands (for the whole call), or after the command it
// belongs to. A row may serve several places.
enum class OptionScope : unsigned {
    Call = 1u << 0,
    Monitor = 1u << 1,
    Serve = 1u << 2,
    Run = 1u << 3,
};

// The heading --help lists a call-wide option under.
enum class OptionGroup { None, Connection, Output };

// What a reader writes into: the call, and the command whose options are being read (the call's
// options have none).
struct OptionTarget {
    CliOptions& options;
    CliCommand* command = nullptr;
};

// An option's value as given, for a reader's refusal.
struct OptionValue {
    std::string_view name;
    std::string_view text;

    // "--baud 7: not a supported baud rate"
    std::string refused(std::string_view why) const;
    // "--port needs a path"
    std::string needs(std::string_view what) const;
};

// Stores the value (empty for a flag); the refusal, one line, when it is wrong.
using OptionReader = std::optional<std::string> (*)(const OptionValue& value, OptionTarget& target);

// One option of tavrin-cli: the parser reads it by this row and --help shows it from it.
struct CliOption {
    std::string_view name;     // "--port"
    std::string_view argument; // as --help shows it ("PATH"); empty: a flag, which takes no value
    unsigned scopes;           // OptionScope bits
    OptionReader read;
    OptionGroup group = OptionGroup::None;
    // A call-wide option's text in --help, one line per '\n'; the others are told in their
    // command's text.
    std::string_view help = {};
    std::string_view shortName = {}; // "-h"
    bool repeatable = false;         // each one adds a value (--allow-from)
    // Given together with this one it is a usage error; the synopsis shows them as [A | B].
    std::string_view alternativeTo = {};
    // Not in the command's synopsis line, which has a line of its own in --help (run --check).
    bool ownLine = false;
    // The value may be left out (the argument is shown as [ARG]): it is taken inline
    // (--name=value) or from the next argument unless that one starts with '-'.
    bool valueOptional = false;
    // Why this build cannot take it; empty where it can.
    std::string_view missingFromBuild = {};

    bool in(OptionScope scope) const { return (scopes & static_cast<unsigned>(scope)) != 0; }
    bool isFlag() const { return argument.empty(); }
};

// Every option, in the order --help lists them.
std::span<const CliOption> cliOptions();

// The row of `name` ("--port", or "-h") that `scope` takes; null when it takes none.
const CliOption* findCliOption(std::string_view name, OptionScope scope);

// "[--interval S] [--duration S | --count N] ...": what may follow the command in `scope`.
std::string optionSynopsis(OptionScope scope, std::string_view head, std::size_t width);

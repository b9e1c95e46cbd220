#pragma once

#include "cli_command.h"
#include "exit_codes.h"
#include "serve_options.h"

#include "core/protocol/supply_protocol.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The whole command line of one tavrin-cli call.
struct CliOptions {
    std::string port; // empty: the one supply found
    std::uint32_t baud = 9600;
    ProtocolChoice protocol;
    // --order auto: the Modbus float byte order is found from the supply's setpoints.
    bool detectOrder = false;
    std::chrono::milliseconds timeout{500};
    // --settings: the settings file whose limits are obeyed; empty: the program's own.
    std::string settingsPath;
    bool json = false;
    bool verbose = false;
    bool help = false;
    bool version = false;
    std::vector<CliCommand> commands;
    ServeOptions serve; // the options after "serve"

    // Whether a command needs the supply's port (list-ports and limits do not).
    bool needsPort() const;
};

struct ParseResult {
    ExitCode code = kExitOk; // kExitUsage or kExitRefusedValue when the line is not run
    std::string message;     // one line, for standard error
};

// A command word of the line and the command it starts.
struct CommandWord {
    std::string_view word;
    CliCommand::Kind kind;
};

// Every command word, in the order --help lists them.
std::span<const CommandWord> cliCommandWords();

// Reads the arguments (without the program name) and checks every value, so that nothing is
// sent when any of them is wrong.
ParseResult parseCommandLine(const std::vector<std::string>& args, CliOptions& options);

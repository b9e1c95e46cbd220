#pragma once

#include "cli_command.h"

#include <string>
#include <vector>

// Reads the arguments after "run": the sequence file and its options (--check, --repeat N,
// --csv FILE, --at-end off|keep, --interval S, --misses N). --verbose and --json may follow too;
// they are set in `verbose` and `json`. False with a one-line message when one is wrong.
bool parseRunOptions(const std::vector<std::string>& args, CliCommand& command, bool& verbose,
                     bool& json, std::string& problem);

#pragma once

#include "cli_options.h"
#include "exit_codes.h"

#include "core/safety/envelope.h"

#include <optional>
#include <ostream>
#include <string>

// The operator's envelope as tavrin-cli obeys it: read from --settings FILE, or from where the
// program itself finds its settings file. The file is only ever read here.

// The settings file of this call.
std::string settingsPathOf(const CliOptions& options);

// Reads the envelope of the call; each problem of the file goes to `err` on a line of its own.
Envelope loadCliEnvelope(const CliOptions& options, std::ostream& err);

// The first set command of the line that the envelope refuses: its words and the refusal, for
// standard error (exit 6, nothing sent). Nothing when the envelope lets every one through.
std::optional<std::string> envelopeRefusalOf(const CliOptions& options, const Envelope& envelope);

// `limits`: the envelope in force and the file it came from, as lines or as one JSON line.
void printLimits(const Envelope& envelope, bool json, std::ostream& out);

// tavrin-cli limits: the operator's envelope in force, read before anything else.
#include "cli_runner.h"

ExitCode CliRunner::limits(const CliCommand&) {
    printLimits(m_envelope, m_options.json, m_out);
    return kExitOk;
}

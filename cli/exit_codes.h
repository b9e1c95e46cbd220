#pragma once

// tavrin-cli's exit codes; --help and the man page list them.
enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 2,        // the command line is wrong
    kExitPort = 3,         // no such port, busy, not a serial port, no supply found
    kExitNoAnswer = 4,     // the supply did not answer within the deadline
    kExitInvalidReply = 5, // a reply came that is not the answer (or a Modbus exception)
    kExitRefusedValue = 6, // a value outside the supply's rules; nothing was sent
    kExitFile = 7,         // the CSV file could not be written, or a sequence file read
    kExitTimedOut = 8,     // a sequence step's condition did not come within its timeout
    kExitLinkLost = 9,     // a sequence stopped: the port closed or the supply stopped answering
    kExitInterrupted = 10, // a sequence interrupted (Ctrl+C, SIGTERM)
};

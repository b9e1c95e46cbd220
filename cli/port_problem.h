#pragma once

#include "core/serial/serial_device.h"

#include <string>

// Why a serial port could not be opened, in a few words for the one-line error message:
// "no such port", "busy, held by process 4242 (tavrin-cli)", "permission denied",
// "not a serial port".
std::string describePortProblem(const std::string& port, const OpenResult& result);

// The platform's part (port_problem_posix.cpp, port_problem_win32.cpp):
// who holds a busy port, as "held by process 4242 (tavrin-cli)"; empty when the system does not
// tell.
std::string portHolder(const std::string& port);
// The system's words for an error number.
std::string systemErrorText(int code);

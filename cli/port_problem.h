#pragma once

#include <string>

// Why a serial port could not be opened, in a few words for the one-line error message:
// "no such port", "busy, held by process 4242 (tavrin-cli)", "permission denied",
// "not a serial port". Asked after the open failed; the platform layer looks again
// (port_problem_posix.cpp, and a _win32 twin).
std::string describePortProblem(const std::string& port);

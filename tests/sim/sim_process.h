#pragma once

#include "child_process.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// psu-sim started for one test: its port from the line it prints, stopped by a signal.
class SimProcess {
public:
    // Starts psu-sim with the switches and waits (bounded) for its port line.
    bool start(const std::vector<std::string>& switches);
    const std::string& port() const { return m_port; }
    const std::string& portLine() const { return m_portLine; }
    // Sends the signal and returns the exit code, or -1 when it did not exit normally.
    int stop(int sig = 15);
    // What it printed on standard error (the summary after stop).
    std::string summary() const { return m_child.errorText(); }
    // Standard output after the port line (only valid after stop).
    std::string restOfOutput() { return m_child.readRest(std::chrono::milliseconds(1000)); }

private:
    ChildProcess m_child;
    std::string m_port;
    std::string m_portLine;
};

// One line of a --log file.
struct SimLogEntry {
    double seconds = 0;
    bool received = false; // RX, else TX
    std::string bytes;
};

std::vector<SimLogEntry> readSimLog(const std::string& path);
// The log as soon as it satisfies done (the simulator writes a line just after the bytes
// went out, so a reader of the port can be ahead of it); the last reading on timeout.
std::vector<SimLogEntry>
waitForLog(const std::string& path,
           const std::function<bool(const std::vector<SimLogEntry>&)>& done,
           std::chrono::milliseconds timeout);
// A text command line the simulator received (its line feed left out), with the time its first
// byte came.
struct LoggedLine {
    double seconds = 0;
    std::string text;
};
std::vector<LoggedLine> receivedLines(const std::vector<SimLogEntry>& entries);
// All bytes of one direction put together.
std::string loggedBytes(const std::vector<SimLogEntry>& entries, bool received);
// Waits (bounded) until the log holds received bytes that, put together, contain `bytes`.
bool waitForLoggedRx(const std::string& path, const std::string& bytes,
                     std::chrono::milliseconds timeout);
// A fresh path in the temporary folder for a test's files.
std::string tempPath(const std::string& stem);

#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A program started for a test, its standard output on a pipe and its standard error in a
// file. Every wait is bounded; the destructor kills and reaps a child that still runs.
class ChildProcess {
public:
    using Ms = std::chrono::milliseconds;

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(const std::vector<std::string>& argv);
    // One line of standard output without its line feed; nothing on timeout or EOF.
    std::optional<std::string> readLine(Ms timeout);
    // Standard output up to its end (or what came before the timeout).
    std::string readRest(Ms timeout);
    bool signal(int sig);
    // The exit status as waitpid gives it; nothing when the child still runs after timeout.
    std::optional<int> wait(Ms timeout);
    std::string errorText() const;
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffered;
    std::string m_errPath;
};

// Runs a program to its end, at most timeout; returns its exit code (-1 when it did not
// end in time or was killed) and its standard output.
int runToEnd(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
             std::string& output);

#pragma once

#include "sim/sim_process.h"

#include <chrono>
#include <string>
#include <vector>

// The real tavrin-cli run as a child process: its exit code, standard output and standard error.
struct CliResult {
    int code = -1; // -1: it did not end by itself in time
    std::string out;
    std::string err;
};

CliResult runCli(const std::vector<std::string>& args,
                 std::chrono::milliseconds limit = std::chrono::seconds(30));

// The lines of a text, without their line feeds.
std::vector<std::string> linesOf(const std::string& text);

// The contents of a file ("" when it cannot be read).
std::string fileContent(const std::string& path);

// psu-sim with a log for one test, stopped at the end.
class LoggedSim {
public:
    LoggedSim() = default;
    ~LoggedSim();
    LoggedSim(const LoggedSim&) = delete;
    LoggedSim& operator=(const LoggedSim&) = delete;

    bool start(std::vector<std::string> switches = {});
    const std::string& port() const { return m_sim.port(); }
    const std::string& logPath() const { return m_log; }

    // Every byte the simulator received, once it has received at least `count` (bounded wait).
    std::string received(std::size_t count);
    // The blocks it sent, each as it went out, once there are at least `count` (bounded wait).
    std::vector<std::string> sentBlocks(std::size_t count);
    // Kills it at once, as a supply switched off or a cable pulled: its terminal hangs up.
    void kill();

private:
    SimProcess m_sim;
    std::string m_log;
    bool m_started = false;
};

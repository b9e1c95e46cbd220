/*
 * Runs the command-line program and the simulator for tests and gathers what they leave behind.
 * runCli takes one child from start to exit and returns its code and output together. LoggedSim
 * points its simulator at a log file, and its later queries wait on that log rather than on the
 * process, so start has to come first.
 */
#include "cli_support.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

using namespace std::chrono_literals;

CliResult runCli(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    std::vector<std::string> argv{TAVRIN_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    CliResult result;
    ChildProcess child;
    if (!child.start(argv))
        return result;
    result.out = child.readRest(limit);
    const auto status = child.wait(5s);
    // A child that was ended by a signal, or had not ended within the five seconds, leaves the
    // code at -1.
    if (status && WIFEXITED(*status))
        result.code = WEXITSTATUS(*status);
    result.err = child.errorText();
    return result;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::string fileContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The simulator is stopped before its log is removed. The log goes even after a failed start,
// because m_log is set before the start is tried.
LoggedSim::~LoggedSim() {
    if (m_started)
        m_sim.stop();
    if (!m_log.empty())
        std::remove(m_log.c_str());
}

bool LoggedSim::start(std::vector<std::string> switches) {
    m_log = tempPath("cli-sim.log");
    switches.push_back("--log");
    switches.push_back(m_log);
    m_started = m_sim.start(switches);
    return m_started;
}

void LoggedSim::kill() {
    if (m_started)
        m_sim.stop(SIGKILL);
    m_started = false;
}

std::string LoggedSim::received(std::size_t count) {
    const auto entries = waitForLog(
        m_log, [count](const auto& e) { return loggedBytes(e, true).size() >= count; }, 5s);
    return loggedBytes(entries, true);
}

std::vector<std::string> LoggedSim::sentBlocks(std::size_t count) {
    const auto entries = waitForLog(
        m_log,
        [count](const auto& e) {
            // Counts log entries, not bytes.
            std::size_t sent = 0;
            for (const SimLogEntry& entry : e)
                sent += entry.received ? 0 : 1;
            return sent >= count;
        },
        5s);
    std::vector<std::string> blocks;
    for (const SimLogEntry& entry : entries) {
        if (!entry.received)
            blocks.push_back(entry.bytes);
    }
    return blocks;
}

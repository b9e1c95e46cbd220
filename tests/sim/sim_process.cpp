/*
 * Runs psu-sim as a child process for a test and turns the log it writes into data to check.
 * Starting it yields the port name, without which no peer can connect; stopping it yields the exit
 * code. The log helpers share no state: readSimLog parses the whole file afresh on each call,
 * waitForLog repeats that until a condition holds, and loggedBytes and receivedLines reshape the
 * entries it returns.
 */
#include "sim_process.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

bool SimProcess::start(const std::vector<std::string>& switches) {
    std::vector<std::string> argv{PSU_SIM_PATH};
    argv.insert(argv.end(), switches.begin(), switches.end());
    if (!m_child.start(argv))
        return false;
    const auto line = m_child.readLine(std::chrono::milliseconds(5000));
    if (!line)
        return false;
    m_portLine = *line;
    const std::string prefix = "port: ";
    // rfind from position 0 can match only at the start, so this is a prefix test. The line is
    // stored before the test, so portLine() can still show an unexpected one.
    if (m_portLine.rfind(prefix, 0) != 0)
        return false;
    m_port = m_portLine.substr(prefix.size());
    return true;
}

int SimProcess::stop(int sig) {
    m_child.signal(sig);
    const auto status = m_child.wait(std::chrono::milliseconds(5000));
    // A child killed by the signal has no exit code, so it gives -1, as does a wait that yields no
    // status.
    if (!status || !WIFEXITED(*status))
        return -1;
    return WEXITSTATUS(*status);
}

std::vector<SimLogEntry> readSimLog(const std::string& path) {
    std::vector<SimLogEntry> entries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        SimLogEntry e;
        std::string direction;
        // Lines without a leading number and a direction are skipped; a file that cannot be opened
        // gives an empty list.
        if (!(fields >> e.seconds >> direction))
            continue;
        e.received = direction == "RX";
        std::string hex;
        while (fields >> hex)
            e.bytes.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
        entries.push_back(e);
    }
    return entries;
}

std::vector<SimLogEntry>
waitForLog(const std::string& path,
           const std::function<bool(const std::vector<SimLogEntry>&)>& done,
           std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto entries = readSimLog(path);
        // The log is read before the clock is checked, so done is tried at least once, even with a
        // zero timeout.
        if (done(entries) || std::chrono::steady_clock::now() >= deadline)
            return entries;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string loggedBytes(const std::vector<SimLogEntry>& entries, bool received) {
    std::string all;
    for (const SimLogEntry& e : entries) {
        if (e.received == received)
            all += e.bytes;
    }
    return all;
}

bool waitForLoggedRx(const std::string& path, const std::string& bytes,
                     std::chrono::milliseconds timeout) {
    const auto entries = waitForLog(
        path,
        [&bytes](const std::vector<SimLogEntry>& e) {
            return loggedBytes(e, true).find(bytes) != std::string::npos;
        },
        timeout);
    // Searched again because waitForLog also returns when time runs out.
    return loggedBytes(entries, true).find(bytes) != std::string::npos;
}

std::string tempPath(const std::string& stem) {
    // The counter separates names within one process, the process id those of test programs
    // running side by side.
    static int counter = 0;
    return "/tmp/sim-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" +
           stem;
}

// The pending line outlives an entry, because a command may be logged in pieces: "VSE" at 1.0 s
// and "T1?\n" at 1.2 s give one line timed 1.0. A tail without a line feed is left out.
std::vector<LoggedLine> receivedLines(const std::vector<SimLogEntry>& entries) {
    std::vector<LoggedLine> lines;
    LoggedLine pending;
    bool started = false;
    for (const SimLogEntry& entry : entries) {
        if (!entry.received)
            continue;
        for (const char c : entry.bytes) {
            if (!started) {
                pending.seconds = entry.seconds;
                started = true;
            }
            if (c != '\n') {
                pending.text += c;
                continue;
            }
            lines.push_back(pending);
            pending = LoggedLine{};
            started = false;
        }
    }
    return lines;
}

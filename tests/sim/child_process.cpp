/*
 * Starts a program with posix_spawn and deals with it through its process id and a pipe. After
 * start, readLine and readRest poll the pipe against a deadline and share m_buffered, so text read
 * past one line is kept for the next call. wait polls for the exit and clears m_pid, which tells
 * signal and the destructor that no child is left. runToEnd puts start, readRest and wait under
 * one timeout.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as no limit at all.
int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

ChildProcess::~ChildProcess() {
    // A failed start and a successful wait both leave -1 here, and kill with -1 would address far
    // more than one process.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0)
        close(m_out);
    if (!m_errPath.empty())
        unlink(m_errPath.c_str());
}

bool ChildProcess::start(const std::vector<std::string>& argv) {
    int out[2];
    // Close-on-exec keeps both ends out of the child; only the copy that dup2 makes as descriptor
    // 1 survives the exec.
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    char errTemplate[] = "/tmp/sim-test-stderr-XXXXXX";
    const int errFd = mkstemp(errTemplate);
    if (errFd < 0)
        return false;
    close(errFd);
    m_errPath = errTemplate;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, m_errPath.c_str(), O_WRONLY | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process holds a write end, read would not report the end of output even after the
    // child exits.
    close(out[1]);
    if (rc != 0) {
        m_pid = -1;
        close(out[0]);
        return false;
    }
    m_out = out[0];
    return true;
}

std::optional<std::string> ChildProcess::readLine(Ms timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto nl = m_buffered.find('\n');
        if (nl != std::string::npos) {
            std::string line = m_buffered.substr(0, nl);
            m_buffered.erase(0, nl + 1);
            return line;
        }
        pollfd p{m_out, POLLIN, 0};
        if (poll(&p, 1, remainingMs(deadline)) <= 0)
            return std::nullopt;
        char buf[512];
        const ssize_t n = read(m_out, buf, sizeof buf);
        // At the end of output an unfinished last line stays in m_buffered, where readRest finds
        // it.
        if (n <= 0)
            return std::nullopt;
        m_buffered.append(buf, static_cast<std::size_t>(n));
    }
}

std::string ChildProcess::readRest(Ms timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string all = std::move(m_buffered);
    m_buffered.clear();
    for (;;) {
        pollfd p{m_out, POLLIN, 0};
        if (poll(&p, 1, remainingMs(deadline)) <= 0)
            return all;
        char buf[4096];
        const ssize_t n = read(m_out, buf, sizeof buf);
        if (n <= 0)
            return all;
        all.append(buf, static_cast<std::size_t>(n));
    }
}

bool ChildProcess::signal(int sig) {
    return m_pid > 0 && kill(m_pid, sig) == 0;
}

std::optional<int> ChildProcess::wait(Ms timeout) {
    if (m_pid <= 0)
        return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            // Once reaped, the id may be given to another process; a later signal or the
            // destructor must not hit that one.
            m_pid = -1;
            return status;
        }
        if (r < 0 || Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string ChildProcess::errorText() const {
    std::ifstream in(m_errPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int runToEnd(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
             std::string& output) {
    ChildProcess child;
    if (!child.start(argv))
        return -1;
    const auto start = Clock::now();
    // Reading comes first, because a child that fills the pipe blocks in write and would not exit.
    output = child.readRest(timeout);
    const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // Both steps share one budget: of 1000 ms with 300 used, 700 are left for the exit. At zero,
    // wait still checks once.
    const auto status = child.wait(timeout > used ? timeout - used : std::chrono::milliseconds(0));
    if (!status || !WIFEXITED(*status))
        return -1;
    return WEXITSTATUS(*status);
}

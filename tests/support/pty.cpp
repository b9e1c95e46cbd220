/*
 * Opens a raw pseudo-terminal pair and moves bytes through its non-blocking master. Since reads
 * and writes there return at once, the waiting is done by poll, in short slices checked against a
 * steady-clock deadline. Both descriptors are -1 after a failed open or a hang-up.
 */
#include "support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

Pty::Pty() {
    // Raw from the start, so echo, line editing and newline translation cannot alter the bytes.
    termios raw{};
    ::cfmakeraw(&raw);
    char name[128];
    if (::openpty(&m_master, &m_slave, name, &raw, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    m_path = name;
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() {
    hangUp();
}

bool Pty::write(std::string_view bytes, Ms limit) const {
    std::size_t done = 0;
    const auto end = Clock::now() + limit;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // Checked only after a write that moved nothing, so even a zero limit sends what fits.
        if (Clock::now() >= end)
            return false;
        pollfd p{m_master, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
    return true;
}

bool Pty::write(const std::vector<std::uint8_t>& bytes, Ms limit) const {
    return write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                 limit);
}

std::string Pty::read(std::size_t want, Ms limit) const {
    std::string got;
    const auto end = Clock::now() + limit;
    while (got.size() < want && Clock::now() < end) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0)
            continue;
        char buffer[4096];
        // Never takes more than was asked for, leaving the rest for the next call: with want =
        // 5000, at most 4096 bytes, then the remaining 904.
        const ssize_t n = ::read(m_master, buffer, std::min(sizeof buffer, want - got.size()));
        if (n > 0)
            got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

std::string Pty::readUntilQuiet(Ms quiet, Ms limit) const {
    std::string got;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        pollfd p{m_master, POLLIN, 0};
        // A quiet time of 0 makes poll return at once, so only what is already waiting is taken.
        if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// Asks the slave side, where bytes written to the master wait as input; stays 0 if the request
// fails.
int Pty::queued() const {
    int n = 0;
    ::ioctl(m_slave, FIONREAD, &n);
    return n;
}

void Pty::releaseSlave() {
    if (m_slave >= 0)
        ::close(m_slave);
    m_slave = -1;
}

void Pty::hangUp() {
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
    // Cleared so that the destructor, which calls this again, does not close a number since
    // reused.
    m_master = m_slave = -1;
}

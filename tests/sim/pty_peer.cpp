/*
 * Opens a terminal device by path, exchanges bytes with whatever holds its other end, and builds
 * and checks the Modbus frames for it. open must succeed first, since sending and reading work on
 * m_fd. ask is send followed by readAtLeast, which is readUntil with a length test. The descriptor
 * does not block, so both directions wait in poll under a deadline.
 */
#include "pty_peer.h"

#include "core/protocol/modbus_crc.h"
#include "support/test_vectors.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

PtyPeer::~PtyPeer() {
    if (m_fd >= 0)
        close(m_fd);
}

bool PtyPeer::open(const std::string& path) {
    m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    termios t{};
    if (tcgetattr(m_fd, &t) != 0)
        return false;
    // Raw mode turns off echo, line buffering and the translation of CR and LF, which would alter
    // binary frames.
    cfmakeraw(&t);
    return tcsetattr(m_fd, TCSANOW, &t) == 0;
}

bool PtyPeer::send(std::string_view bytes) {
    std::size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (done < bytes.size()) {
        const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pollfd p{m_fd, POLLOUT, 0};
        // Waits in slices of 100 ms, so the deadline above is looked at again even if the line
        // does not drain.
        poll(&p, 1, 100);
    }
    return true;
}

std::string PtyPeer::readUntil(const std::function<bool(const std::string&)>& done, Ms timeout) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The test runs before the first read too: readAtLeast with a count of 0 returns at once.
    while (!done(got)) {
        const auto left =
            std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buf[4096];
        const ssize_t n = read(m_fd, buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return got;
}

std::string PtyPeer::readAtLeast(std::size_t count, Ms timeout) {
    return readUntil([count](const std::string& s) { return s.size() >= count; }, timeout);
}

std::string PtyPeer::ask(std::string_view request, std::size_t count, Ms timeout) {
    if (!send(request))
        return {};
    return readAtLeast(count, timeout);
}

void PtyPeer::quiet(Ms gap) {
    std::this_thread::sleep_for(gap);
}

std::string rtuFrame(std::initializer_list<std::uint8_t> bytes) {
    std::vector<std::uint8_t> v(bytes);
    const std::uint16_t crc = modbusCrc16(v.data(), v.size());
    std::string s(v.begin(), v.end());
    // A CRC of 0x0BC4 goes out as C4 0B.
    s.push_back(static_cast<char>(crc & 0xFF));
    s.push_back(static_cast<char>(crc >> 8));
    return s;
}

bool rtuCrcOk(std::string_view frame) {
    // The shortest frame is address, function and two CRC bytes; the check also keeps size() - 2
    // from wrapping round.
    if (frame.size() < 4)
        return false;
    std::vector<std::uint8_t> v(frame.begin(), frame.end());
    const std::uint16_t crc = modbusCrc16(v.data(), v.size() - 2);
    return v[v.size() - 2] == (crc & 0xFF) && v[v.size() - 1] == (crc >> 8);
}

std::string hex(std::string_view text) {
    const std::vector<std::uint8_t> bytes = bytesFromHex(text);
    return std::string(bytes.begin(), bytes.end());
}

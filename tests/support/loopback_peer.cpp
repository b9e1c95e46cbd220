/*
 * Plays the far end of a TCP connection on blocking sockets, with poll bounding the waits for a
 * connection and for incoming bytes. The constructor binds and listens, accept() then takes a
 * connection, and only after that can bytes move. A descriptor of -1 stands for none, so a failed
 * setup shows as accept() returning false.
 */
#include "support/loopback_peer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int listenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // sin_port stays 0, so the kernel picks a free port at bind; getsockname then writes the
    // chosen number into this same struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

LoopbackPeer::LoopbackPeer() {
    m_listener = listenOnLoopback(m_port);
}

LoopbackPeer::~LoopbackPeer() {
    hangUp();
    closeListener();
}

bool LoopbackPeer::accept(std::chrono::milliseconds limit) {
    pollfd p{m_listener, POLLIN, 0};
    if (m_listener < 0 || ::poll(&p, 1, static_cast<int>(limit.count())) <= 0)
        return false;
    m_connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    return m_connection >= 0;
}

void LoopbackPeer::send(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (m_connection >= 0 && done < bytes.size()) {
        // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed
        // connection an error here instead of a SIGPIPE that would end the process.
        const ssize_t n =
            ::send(m_connection, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

bool LoopbackPeer::receiveUntil(const std::vector<std::uint8_t>& wanted,
                                std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Searches all bytes kept so far, so a match split over two reads is found, and one that
        // arrived before this call counts too.
        if (std::search(m_received.begin(), m_received.end(), wanted.begin(), wanted.end()) !=
            m_received.end())
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{m_connection, POLLIN, 0};
        if (m_connection < 0 || left.count() <= 0 ||
            ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        std::uint8_t chunk[4096];
        const ssize_t n = ::recv(m_connection, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        m_received.insert(m_received.end(), chunk, chunk + n);
    }
}

void LoopbackPeer::hangUp() {
    if (m_connection >= 0)
        ::close(m_connection);
    m_connection = -1;
}

void LoopbackPeer::closeListener() {
    if (m_listener >= 0)
        ::close(m_listener);
    m_listener = -1;
}

// The number is not reserved once the listener is closed; 0 means that no listener could be set
// up.
int freeLoopbackPort() {
    int port = 0;
    const int fd = listenOnLoopback(port);
    if (fd < 0)
        return 0;
    ::close(fd);
    return port;
}

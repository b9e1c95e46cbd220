// A port over the network on POSIX systems: a TCP socket, watched with poll() beside an eventfd
// that the closing thread signals, as the tty is.
#include "core/serial/network_device.h"

#include "core/serial/network_port_name.h"
#include "core/serial/telnet_codec.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The whole open (name, connection, the far port's answer) is bounded by this.
constexpr std::chrono::milliseconds kOpenTimeout{5000};
// A write that makes no progress for this long is given up, as on a tty.
constexpr int kWriteStallMs = 2000;
// A host that vanished without closing (cable, power) is noticed by keepalive probes and by
// unacknowledged data after about this long.
constexpr int kKeepIdleS = 10;
constexpr int kKeepIntervalS = 5;
constexpr int kKeepCount = 3;
constexpr unsigned kUserTimeoutMs = 20000;
// One receive from the socket; what it brings is handed out before the next.
constexpr std::size_t kReceiveChunk = 4096;
constexpr int kPurgeChunks = 16;

OpenedDevice failed(OpenError error, int code = 0) {
    return {nullptr, {error, code}};
}

int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

class NetworkDevice final : public SerialDevice {
public:
    NetworkDevice(int fd, int stopFd, bool telnet) : m_fd(fd), m_stopFd(stopFd), m_telnet(telnet) {}

    ~NetworkDevice() override {
        ::close(m_fd);
        ::close(m_stopFd);
    }

    // Telnet: offers the options, waits for the COM-PORT option and sets the far port.
    OpenResult settle(std::uint32_t baud, Clock::time_point deadline, const OpenCancel* cancel) {
        sendLocked(m_codec.opening());
        const auto notSettled = [&] {
            if (cancel != nullptr && cancel->cancelled())
                return OpenResult{OpenError::System, ECANCELED};
            return m_gone ? OpenResult{OpenError::System, ECONNRESET}
                          : OpenResult{OpenError::TimedOut};
        };
        if (!waitUntil(
                deadline,
                [this] { return m_codec.portControl() != TelnetCodec::PortControl::Pending; },
                cancel))
            return notSettled();
        if (m_codec.portControl() == TelnetCodec::PortControl::Refused)
            return {OpenError::SettingsRefused};
        sendLocked(TelnetCodec::portSettings(baud));
        if (!waitUntil(
                deadline, [this] { return m_codec.reportedBaud().has_value(); }, cancel))
            return notSettled();
        if (*m_codec.reportedBaud() != baud)
            return {OpenError::SettingsRefused};
        return {};
    }

    Wake waitForData() override {
        for (;;) {
            if (!m_pending.empty())
                return Wake::Data;
            // What came before the end is read first; then the end is told once.
            if (m_gone && !m_goneTold) {
                m_goneTold = true;
                return Wake::Gone;
            }
            pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {m_fd, POLLIN, 0}};
            // A closed connection stays readable for ever: once gone only the stop is watched.
            const nfds_t count = m_gone ? 1 : 2;
            const int rc = ::poll(fds, count, -1);
            if (rc < 0) {
                if (errno != EINTR)
                    m_gone = true;
                continue;
            }
            if (fds[0].revents != 0)
                return Wake::Stop; // the eventfd is never read, so the stop stays signalled
            if (fds[1].revents != 0)
                pump();
        }
    }

    int bytesWaiting() override {
        if (m_pending.empty())
            pump();
        return static_cast<int>(m_pending.size() - m_taken);
    }

    int read(std::uint8_t* buffer, int max) override {
        int total = 0;
        while (total < max) {
            if (m_taken < m_pending.size()) {
                const std::size_t n =
                    std::min(m_pending.size() - m_taken, static_cast<std::size_t>(max - total));
                std::memcpy(buffer + total, m_pending.data() + m_taken, n);
                m_taken += n;
                total += static_cast<int>(n);
                if (m_taken == m_pending.size()) {
                    m_pending.clear();
                    m_taken = 0;
                }
                continue;
            }
            if (pump())
                continue;
            if (m_gone)
                break;
            // Nothing here now: the read goes on only if more follows within 1 ms, and not once
            // the port is closing.
            pollfd p[2] = {{m_stopFd, POLLIN, 0}, {m_fd, POLLIN, 0}};
            const int rc = ::poll(p, 2, 1);
            if (rc <= 0 || p[0].revents != 0 || p[1].revents == 0)
                break;
        }
        return total;
    }

    void purge() override {
        // What has arrived so far is dropped; a peer that never pauses cannot hold the open.
        for (int i = 0; i < kPurgeChunks && pump(); ++i)
            m_pending.clear();
        m_pending.clear();
        m_taken = 0;
        if (m_telnet && m_codec.portControl() == TelnetCodec::PortControl::Accepted)
            sendLocked(
                TelnetCodec::portRequest(TelnetCodec::kPurgeData, {TelnetCodec::kPurgeBoth}));
    }

    bool write(const std::uint8_t* bytes, int length) override {
        if (length <= 0)
            return true;
        std::lock_guard<std::mutex> lock(m_sendLock);
        if (!m_telnet)
            return sendAll(bytes, static_cast<std::size_t>(length));
        std::vector<std::uint8_t> wire;
        m_codec.escape(bytes, static_cast<std::size_t>(length), wire);
        return sendAll(wire.data(), wire.size());
    }

    void wakeMonitor() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_stopFd, &one, sizeof one);
    }

    void release() override {
        // DTR dropped as on a local port, where the server lets us.
        if (m_telnet && m_codec.portControl() == TelnetCodec::PortControl::Accepted)
            sendLocked(TelnetCodec::portRequest(TelnetCodec::kSetControl, {TelnetCodec::kDtrOff}));
    }

private:
    // Takes what the socket holds now, without waiting: data into m_pending, the negotiation
    // answered. False when nothing came (or the peer has gone).
    bool pump() {
        if (m_gone)
            return false;
        std::uint8_t raw[kReceiveChunk];
        const ssize_t n = ::recv(m_fd, raw, sizeof raw, MSG_DONTWAIT);
        if (n == 0) {
            m_gone = true; // the peer closed the connection
            return false;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                m_gone = true; // reset, or the host unreachable for too long
            return false;
        }
        if (!m_telnet) {
            m_pending.insert(m_pending.end(), raw, raw + n);
            return true;
        }
        std::vector<std::uint8_t> reply;
        {
            // The codec's state is also read by a writer on another thread.
            std::lock_guard<std::mutex> lock(m_sendLock);
            m_codec.receive(raw, static_cast<std::size_t>(n), m_pending, reply);
            if (!reply.empty())
                sendAll(reply.data(), reply.size());
        }
        return true;
    }

    template <typename Done>
    bool waitUntil(Clock::time_point deadline, Done done, const OpenCancel* cancel) {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_sendLock);
                if (done())
                    return true;
            }
            if (m_gone)
                return false;
            pollfd p[2] = {{m_fd, POLLIN, 0}, {cancel ? cancel->descriptor() : -1, POLLIN, 0}};
            const int rc = ::poll(p, 2, remainingMs(deadline));
            if (rc < 0 && errno == EINTR)
                continue;
            if (rc <= 0 || p[1].revents != 0)
                return false;
            pump();
        }
    }

    void sendLocked(const std::vector<std::uint8_t>& bytes) {
        std::lock_guard<std::mutex> lock(m_sendLock);
        sendAll(bytes.data(), bytes.size());
    }

    // Called with m_sendLock held, so telnet answers never land inside another write's bytes.
    // False when the connection has failed for good (reset, closed, the host unreachable too long);
    // a stall drops the bytes but the connection may still recover.
    bool sendAll(const std::uint8_t* bytes, std::size_t length) {
        std::size_t done = 0;
        while (done < length) {
            // MSG_NOSIGNAL: a peer that has gone must not end the program with SIGPIPE.
            const ssize_t n =
                ::send(m_fd, bytes + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p{m_fd, POLLOUT, 0};
                const int rc = ::poll(&p, 1, kWriteStallMs);
                if (rc > 0 && (p.revents & POLLOUT))
                    continue;
                // Stalled: the bytes are dropped, as a driver would.
                return rc <= 0 || !(p.revents & (POLLHUP | POLLERR | POLLNVAL));
            }
            return false; // EPIPE, ECONNRESET, ETIMEDOUT: the connection is over
        }
        return true;
    }

    const int m_fd;
    const int m_stopFd;
    const bool m_telnet;
    std::mutex m_sendLock; // one writer on the socket at a time; guards m_codec
    TelnetCodec m_codec;
    // Monitor thread only (and the opening thread before it starts):
    std::vector<std::uint8_t> m_pending; // received data not yet read
    std::size_t m_taken = 0;             // of m_pending, already read
    bool m_gone = false;                 // the connection has ended: only the stop is watched
    bool m_goneTold = false;             // waitForData has answered Gone
};

void tuneSocket(int fd) {
    const int on = 1;
    // Commands are short and each waits for its answer: no coalescing delay.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
#endif
#ifdef TCP_USER_TIMEOUT
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
#endif
}

// Connects to one of the host's addresses before the deadline; the socket, or -1 with why not.
int connectTo(const NetworkPortAddress& address, Clock::time_point deadline,
              const OpenCancel* cancel, OpenResult& why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(address.host.c_str(), address.service.c_str(), &hints, &found);
    if (rc != 0) {
        why = rc == EAI_SYSTEM ? OpenResult{OpenError::System, errno}
                               : OpenResult{OpenError::NotFound};
        return -1;
    }
    why = {OpenError::NotFound};
    int fd = -1;
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        const int s =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            why = {OpenError::System, errno};
            continue;
        }
        int error = 0;
        if (::connect(s, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                pollfd p[2] = {{s, POLLOUT, 0}, {cancel ? cancel->descriptor() : -1, POLLIN, 0}};
                int ready = 0;
                do
                    ready = ::poll(p, 2, remainingMs(deadline));
                while (ready < 0 && errno == EINTR);
                socklen_t size = sizeof error;
                if (p[1].revents != 0)
                    error = ECANCELED;
                else if (ready <= 0)
                    error = ETIMEDOUT;
                else if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                    error = errno;
            }
        }
        if (error == 0) {
            fd = s;
            break;
        }
        ::close(s);
        switch (error) {
        case ECONNREFUSED:
            why = {OpenError::NotFound, error};
            break;
        case ETIMEDOUT:
            why = {OpenError::TimedOut, error};
            break;
        case EACCES:
        case EPERM:
            why = {OpenError::PermissionDenied, error};
            break;
        default:
            why = {OpenError::System, error};
            break;
        }
        if (error == ECANCELED) {
            why = {OpenError::System, ECANCELED};
            break;
        }
        if (remainingMs(deadline) == 0)
            break;
    }
    ::freeaddrinfo(found);
    return fd;
}

} // namespace

OpenedDevice openNetworkDevice(const std::string& name, std::uint32_t baud,
                               const OpenCancel* cancel) {
    const std::optional<NetworkPortAddress> address = parseNetworkPortName(name);
    if (!address)
        return failed(OpenError::NotFound);
    const Clock::time_point deadline = Clock::now() + kOpenTimeout;
    OpenResult why;
    const int fd = connectTo(*address, deadline, cancel, why);
    if (fd < 0)
        return {nullptr, why};
    tuneSocket(fd);
    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
        const int error = errno;
        ::close(fd);
        return failed(OpenError::System, error);
    }
    const bool telnet = address->kind == NetworkPortAddress::Kind::Rfc2217;
    auto device = std::make_unique<NetworkDevice>(fd, stopFd, telnet);
    if (telnet) {
        const OpenResult settled = device->settle(baud, deadline, cancel);
        if (!settled)
            return {nullptr, settled};
    }
    return {std::move(device), {}};
}

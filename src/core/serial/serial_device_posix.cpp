// The serial device on POSIX systems: a tty opened exclusively, watched with poll() beside an
// eventfd that the closing thread signals.
#include "core/serial/serial_device.h"

#include "core/serial/network_device.h"
#include "core/serial/network_port_name.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A write that makes no progress for this long is given up, so that a peer which never reads
// (a stuck adapter, a pty nobody drains) cannot freeze the program.
constexpr int kWriteStallMs = 2000;

bool speedFor(std::uint32_t baud, speed_t& speed) {
    struct Entry {
        std::uint32_t baud;
        speed_t speed;
    };
    static constexpr Entry kSpeeds[] = {
        {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},   {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
        {230400, B230400}, {460800, B460800}, {921600, B921600},
    };
    for (const Entry& e : kSpeeds) {
        if (e.baud == baud) {
            speed = e.speed;
            return true;
        }
    }
    return false;
}

OpenedDevice failed(OpenError error, int code = 0) {
    return {nullptr, {error, code}};
}

// The open call's errno as a cause.
OpenError openErrorOf(int error) {
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return OpenError::NotFound;
    case EBUSY: // another open with TIOCEXCL
        return OpenError::Busy;
    case EACCES:
    case EPERM:
        return OpenError::PermissionDenied;
    default:
        return OpenError::System;
    }
}

class PosixSerialDevice final : public SerialDevice {
public:
    PosixSerialDevice(int fd, int stopFd) : m_fd(fd), m_stopFd(stopFd) {}

    ~PosixSerialDevice() override {
        ::close(m_fd);
        ::close(m_stopFd);
    }

    Wake waitForData() override {
        if (m_readFailed && !m_gone) {
            m_gone = true;
            return Wake::Gone;
        }
        for (;;) {
            pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {m_fd, POLLIN, 0}};
            // Once the device has vanished only the stop signal is watched: a hung-up tty
            // reports POLLHUP for ever and would otherwise make this loop spin.
            const nfds_t count = m_gone ? 1 : 2;
            const int rc = ::poll(fds, count, -1);
            if (rc < 0) {
                if (errno == EINTR)
                    continue;
                // poll itself failing leaves nothing to watch but the stop signal.
                m_gone = true;
                return Wake::Gone;
            }
            if (fds[0].revents != 0)
                return Wake::Stop; // the eventfd is never read, so the stop stays signalled
            const short ev = fds[1].revents;
            if (ev & (POLLHUP | POLLERR | POLLNVAL)) {
                if (bytesWaiting() == 0) {
                    m_gone = true;
                    return Wake::Gone;
                }
                return Wake::Data;
            }
            if (ev & POLLIN)
                return Wake::Data;
        }
    }

    int bytesWaiting() override {
        int n = 0;
        if (::ioctl(m_fd, FIONREAD, &n) < 0)
            return 0;
        return n;
    }

    int read(std::uint8_t* buffer, int max) override {
        int total = 0;
        while (total < max) {
            const ssize_t n = ::read(m_fd, buffer + total, static_cast<size_t>(max - total));
            if (n > 0) {
                total += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // A raw tty without a minimum count answers 0 when nothing is queued; EAGAIN says
            // the same. Any other error (EIO after a hang-up) means the device is gone.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                m_readFailed = true;
                break;
            }
            // Nothing queued now: the read goes on only if a byte follows within 1 ms, and not
            // once the port is closing.
            pollfd p[2] = {{m_stopFd, POLLIN, 0}, {m_fd, POLLIN, 0}};
            const int rc = ::poll(p, 2, 1);
            if (rc <= 0 || p[0].revents != 0)
                break;
            if ((p[1].revents & (POLLHUP | POLLERR | POLLNVAL)) || !(p[1].revents & POLLIN))
                break;
        }
        return total;
    }

    void purge() override { ::tcflush(m_fd, TCIOFLUSH); }

    bool write(const std::uint8_t* bytes, int length) override {
        int done = 0;
        while (done < length) {
            const ssize_t n = ::write(m_fd, bytes + done, static_cast<size_t>(length - done));
            if (n > 0) {
                done += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p{m_fd, POLLOUT, 0};
                const int rc = ::poll(&p, 1, kWriteStallMs);
                if (rc > 0 && (p.revents & POLLOUT))
                    continue;
                // Stalled: the bytes are dropped, as the driver would; a hang-up is a device gone.
                return rc <= 0 || !(p.revents & (POLLHUP | POLLERR | POLLNVAL));
            }
            // EIO after a hang-up, ENXIO or ENODEV once the adapter is pulled.
            return false;
        }
        return true;
    }

    void wakeMonitor() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_stopFd, &one, sizeof one);
    }

    void release() override {
        const int dtr = TIOCM_DTR;
        ::ioctl(m_fd, TIOCMBIC, &dtr);
        ::ioctl(m_fd, TIOCNXCL);
        ::flock(m_fd, LOCK_UN);
    }

private:
    const int m_fd;
    const int m_stopFd;
    // Monitor thread only:
    bool m_gone = false;       // reported Gone; only the stop is watched
    bool m_readFailed = false; // a read failed for good: Gone is the next wake
};

} // namespace

OpenCancel::OpenCancel() : m_descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

OpenCancel::~OpenCancel() {
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void OpenCancel::cancel() {
    m_cancelled = true;
    const std::uint64_t one = 1;
    if (m_descriptor >= 0) {
        [[maybe_unused]] ssize_t n = ::write(m_descriptor, &one, sizeof one);
    }
}

std::string serialDevicePath(const std::string& name) {
    if (name.empty())
        return {};
    return name.front() == '/' ? name : "/dev/" + name;
}

OpenedDevice openSerialDevice(const std::string& name, std::uint32_t baud,
                              const OpenCancel* cancel) {
    if (isNetworkPortName(name))
        return openNetworkDevice(name, baud, cancel);
    const std::string path = serialDevicePath(name);
    if (path.empty())
        return failed(OpenError::NotFound);
    speed_t speed = B0;
    if (!speedFor(baud, speed))
        return failed(OpenError::SettingsRefused);

    // Only a character device can be a tty; a file, folder or socket is not opened at all.
    struct stat node {};
    if (::stat(path.c_str(), &node) == 0 && !S_ISCHR(node.st_mode))
        return failed(OpenError::NotATty);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failed(openErrorOf(errno), errno);
    auto fail = [fd](OpenError error, int code = 0) {
        ::close(fd);
        return failed(error, code);
    };
    // Exclusive use: the advisory lock holds against other programs that honour it (and
    // against root, whom TIOCEXCL does not stop); TIOCEXCL against everyone else.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? fail(OpenError::Busy) : fail(OpenError::System, errno);
    ::ioctl(fd, TIOCEXCL);

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) // not a terminal device
        return fail(OpenError::NotATty);
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return fail(OpenError::SettingsRefused, errno);
    // A pseudo-terminal has no modem lines and answers ENOTTY; that is not a failure.
    const int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);

    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0)
        return fail(OpenError::System, errno);
    return {std::make_unique<PosixSerialDevice>(fd, stopFd), {}};
}

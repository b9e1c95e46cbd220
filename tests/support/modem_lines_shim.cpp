// Preloaded (LD_PRELOAD) into a program written for real serial ports whose port is a
// pseudo-terminal: Wine, whose serial layer issues TIOCMGET, TIOCMBIS, TIOCMBIC and TIOCMSET for
// the DCB's DTR and RTS, for EscapeCommFunction and while a WaitCommEvent is pending, in the
// Windows tests; CuteCom in the receive-display benchmark. A pty has no modem lines and refuses
// those requests with ENOTTY, which such a program takes as a broken port (a refused request ends a
// pending WaitCommEvent at once with an error). For a terminal that refuses them, the shim keeps
// DTR and RTS itself, reports CTS, DSR and DCD as on, and, when TAVRIN_MODEM_LINES names a file,
// writes the current state there ("DTR=1 RTS=1") at every change, for the tests to read. Every
// other request, and every descriptor that is no tty, goes to the real ioctl unchanged.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kMaxFd = 4096;
constexpr int kOwnLines = TIOCM_DTR | TIOCM_RTS;

using IoctlFn = int (*)(int, unsigned long, ...);

std::mutex g_mutex;
int g_lines[kMaxFd];
bool g_known[kMaxFd];

IoctlFn realIoctl() {
    static const IoctlFn real = reinterpret_cast<IoctlFn>(::dlsym(RTLD_NEXT, "ioctl"));
    return real;
}

bool isModemRequest(unsigned long request) {
    return request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET;
}

void publish(int lines) {
    const char* path = std::getenv("TAVRIN_MODEM_LINES");
    if (path == nullptr || *path == '\0')
        return;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "DTR=%d RTS=%d\n", (lines & TIOCM_DTR) ? 1 : 0,
                                (lines & TIOCM_RTS) ? 1 : 0);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(fd, text, static_cast<size_t>(n));
    ::close(fd);
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    const int rc = realIoctl()(fd, request, arg);
    if (rc != -1 || errno != ENOTTY || !isModemRequest(request) || fd < 0 || fd >= kMaxFd)
        return rc;
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        errno = ENOTTY; // not a terminal at all: the refusal stands
        return -1;
    }
    std::unique_lock<std::mutex> lock(g_mutex);
    if (!g_known[fd]) {
        g_known[fd] = true;
        g_lines[fd] = 0;
    }
    const int before = g_lines[fd];
    const int value = arg != nullptr && request != TIOCMGET ? *static_cast<int*>(arg) : 0;
    switch (request) {
    case TIOCMGET:
        if (arg == nullptr) {
            errno = EFAULT;
            return -1;
        }
        *static_cast<int*>(arg) = g_lines[fd] | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
        break;
    case TIOCMBIS:
        g_lines[fd] |= value & kOwnLines;
        break;
    case TIOCMBIC:
        g_lines[fd] &= ~(value & kOwnLines);
        break;
    default:
        g_lines[fd] = value & kOwnLines;
        break;
    }
    const int after = g_lines[fd];
    lock.unlock();
    if (after != before)
        publish(after);
    errno = 0;
    return 0;
}

// Preloaded into a serial terminal under test (LD_PRELOAD) when its port is a pseudo-terminal: a
// pty has no modem lines, and the kernel answers TIOCMGET/TIOCMSET/TIOCMBIS/TIOCMBIC on it with
// ENOTTY, which a terminal written for real UARTs takes as a broken port and closes. Here those
// requests succeed on a tty as on a UART wired to a device that is switched on: DTR and RTS keep
// what was set, CTS, DSR and DCD read as present. Every other request, and every descriptor that
// is no tty, goes to the real ioctl unchanged, so the data path the benchmark measures is the
// terminal's own.

#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <mutex>
#include <sys/ioctl.h>
#include <termios.h>
#include <unordered_map>

namespace {

using IoctlFunction = int (*)(int, unsigned long, ...);

IoctlFunction realIoctl() {
    static const auto real = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    return real;
}

std::mutex g_linesLock;
std::unordered_map<int, int> g_lines; // per descriptor: the DTR and RTS bits set

bool isModemRequest(unsigned long request) {
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);

    const int result = realIoctl()(fd, request, argument);
    if (result != -1 || errno != ENOTTY || !isModemRequest(request) || argument == nullptr) {
        return result;
    }
    termios mode{};
    if (tcgetattr(fd, &mode) != 0) {
        errno = ENOTTY; // not a tty at all
        return -1;
    }
    auto* bits = static_cast<int*>(argument);
    constexpr int kOutputs = TIOCM_DTR | TIOCM_RTS;
    std::lock_guard<std::mutex> lock(g_linesLock);
    int& lines = g_lines[fd];
    switch (request) {
    case TIOCMGET:
        *bits = lines | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
        break;
    case TIOCMSET:
        lines = *bits & kOutputs;
        break;
    case TIOCMBIS:
        lines |= *bits & kOutputs;
        break;
    default:
        lines &= ~(*bits & kOutputs);
        break;
    }
    errno = 0;
    return 0;
}

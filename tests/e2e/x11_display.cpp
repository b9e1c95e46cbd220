/*
 * Runs an Xvfb child process for a test, or talks to a display that is already up, through
 * short-lived client connections. start() forks the server and learns its display number through a
 * pipe; requestClose() and stackingIndex() connect to the name built from it, opening and closing
 * a connection per call. The destructor ends the server that start() forked; m_pid stays -1 when
 * just attach() was used.
 */
#include "x11_display.h"

#include <QByteArray>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

X11Display::~X11Display() {
    // The guard matters: kill() with -1 would signal every process it may reach. waitpid()
    // collects the child so that no zombie stays behind.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

bool X11Display::start(const char* screen) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM); // the server ends with the test
        // Xvfb writes the display number it chose to this descriptor once it accepts clients.
        const int fd = ::dup(pipeFds[1]); // without close-on-exec
        char fdText[16];
        std::snprintf(fdText, sizeof fdText, "%d", fd);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDERR_FILENO);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fdText, "-screen", "0", screen, "-nolisten", "tcp",
                 "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Stored before the number is known, so the destructor also ends a server whose start fails
    // below.
    m_pid = pid;
    ::close(pipeFds[1]);
    QByteArray number;
    pollfd p{pipeFds[0], POLLIN, 0};
    // The number comes as digits and a newline: "99\n" becomes ":99". As the parent's write end is
    // closed, a server that exits early gives end of file here instead of a full wait. The 15
    // seconds apply to one byte, not to the whole number.
    while (!number.endsWith('\n') && ::poll(&p, 1, 15000) == 1) {
        char c = 0;
        if (::read(pipeFds[0], &c, 1) != 1) {
            break;
        }
        number += c;
    }
    ::close(pipeFds[0]);
    if (!number.endsWith('\n')) {
        return false;
    }
    m_name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    return true;
}

bool X11Display::requestClose(unsigned long window) const {
    Display* display = XOpenDisplay(m_name.toLatin1().constData());
    if (display == nullptr) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window. A nonzero
    // result means the request could be sent, not that the window has closed.
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return sent != 0;
}

int X11Display::stackingIndex(unsigned long window) const {
    Display* display = XOpenDisplay(m_name.toLatin1().constData());
    if (display == nullptr) {
        return -1;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Stays -1 when the query fails or the window is not a direct child of the root.
    int index = -1;
    // Children come bottom first.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count; ++i) {
            if (children[i] == window) {
                index = static_cast<int>(i);
            }
        }
        XFree(children);
    }
    XCloseDisplay(display);
    return index;
}

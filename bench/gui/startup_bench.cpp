// Start-up benchmark of the real program: the time from starting the process to its main window
// being mapped on an X display, the resident memory once it is idle, and the time from the close
// request to the process's end. Runs the program ten times (each in a fresh current directory, so
// each is a first start) and prints the medians. Uses $DISPLAY, or starts its own Xvfb.
//
// Usage: startup_bench [path/to/tavrin-assistant]   (default: beside this program)

#include "rx_display/x_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The comparison is exact, so the run of two spaces and the run of three both matter; a window
// with any other title is passed over.
constexpr char kTitle[] = "Tavrin  Assistant   V1.0";
constexpr int kRuns = 10;

// Waits for a top-level window with the program's title to be mapped; returns it or None.
Window waitForMappedWindow(Display* display, std::chrono::milliseconds limit) {
    // The deadline is fixed once, so map events from unrelated windows cannot prolong the wait.
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        // Xlib's own queue is emptied before polling: events already read from the socket no
        // longer make it readable, so poll could sleep while the wanted one sits in memory.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && windowTitle(display, event.xmap.window) == kTitle) {
                return event.xmap.window;
            }
        }
        // The cast drops fractions, and the clock may pass the deadline after the loop test. With
        // 0.4 ms left the count is 0 and with -3 ms it is -3; both become 1, since poll takes a
        // negative timeout as endless.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::max<long long>(1, left.count())));
    }
    return None;
}

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // For a line such as "VmRSS:   51200 kB", strtol starts after the six-character label,
        // skips the blanks and stops at the unit, giving 51200. If the process or the line is
        // gone, the result is -1.
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// Sends the message a window manager sends for its close button, so the program ends through its
// own close handling and no window manager is needed.
void requestClose(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display, window, False, NoEventMask, &event);
    // The caller blocks in waitpid next, so without the flush the request could stay in Xlib's
    // output buffer.
    XFlush(display);
}

// Takes a copy, so sorting leaves the caller's run order alone. Needs at least one value; for ten
// it averages the sorted elements 4 and 5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    std::string exe;
    if (argc > 1) {
        exe = argv[1];
    } else {
        char self[4096] = {};
        // readlink adds no terminator, so its returned length sets the string's size.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        exe = std::string(self, n > 0 ? static_cast<std::size_t>(n) : 0);
        // "/opt/bin/startup_bench" is cut to "/opt/bin/" before the name is added.
        exe = exe.substr(0, exe.rfind('/') + 1) + "tavrin-assistant";
    }
    if (access(exe.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "startup_bench: %s is not there\n", exe.c_str());
        return 1;
    }

    pid_t xvfb = -1;
    const char* envDisplay = std::getenv("DISPLAY");
    std::string displayName = envDisplay ? envDisplay : "";
    if (displayName.empty()) {
        xvfb = startXvfb(displayName);
        if (xvfb < 0) {
            std::fprintf(stderr, "startup_bench: no $DISPLAY and Xvfb did not start\n");
            return 1;
        }
    }
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        std::fprintf(stderr, "startup_bench: cannot open display %s\n", displayName.c_str());
        return 1;
    }
    // Map events of top-level windows are reported through the root window. The sync makes the
    // server apply this selection before the first process starts, so an early window is not
    // missed.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    std::vector<double> startMs;
    std::vector<double> rssMiB;
    std::vector<double> closeMs;
    for (int run = 0; run < kRuns; ++run) {
        char work[] = "/tmp/tavrin-startup-XXXXXX";
        if (mkdtemp(work) == nullptr) {
            return 1;
        }
        // Taken before fork, so process creation and exec count as start-up time.
        const auto t0 = Clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            // Survives exec, so the program is also told to stop if the benchmark dies during a
            // run.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (chdir(work) != 0) {
                // _exit skips the exit handlers and stdio buffers inherited from the parent.
                _exit(126);
            }
            setenv("DISPLAY", displayName.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            setenv("XDG_RUNTIME_DIR", work, 1); // a private marker folder: no copy to hand over to
            execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const Window window = waitForMappedWindow(display, std::chrono::seconds(20));
        const auto t1 = Clock::now();
        if (window == None) {
            std::fprintf(stderr, "startup_bench: run %d: no window\n", run + 1);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return 1;
        }
        // Idle: the window has painted and nothing happens.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const long rss = residentKiB(pid);

        const auto t2 = Clock::now();
        requestClose(display, window);
        int status = 0;
        waitpid(pid, &status, 0);
        const auto t3 = Clock::now();
        // Must be checked before the folder is removed. A run without this file or with a nonzero
        // exit is only marked in the output; its times still enter the medians.
        const bool saved = access((std::string(work) + "/param.ini").c_str(), F_OK) == 0;
        std::printf("run %2d: window after %7.1f ms, idle RSS %6.1f MiB, closed in %6.1f ms%s\n",
                    run + 1, ms(t1 - t0), rss / 1024.0, ms(t3 - t2),
                    saved && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ""
                                                                           : " (no clean end)");
        startMs.push_back(ms(t1 - t0));
        rssMiB.push_back(rss / 1024.0);
        closeMs.push_back(ms(t3 - t2));
        std::filesystem::remove_all(work);
    }
    std::printf("median of %d: start-up to window shown %.1f ms (min %.1f, max %.1f); idle "
                "resident memory %.1f MiB; close request to exit %.1f ms\n",
                kRuns, median(startMs), *std::min_element(startMs.begin(), startMs.end()),
                *std::max_element(startMs.begin(), startMs.end()), median(rssMiB), median(closeMs));
    XCloseDisplay(display);
    // Stays -1 when $DISPLAY was given, so only a server started here is stopped.
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return 0;
}

// Receive-display benchmark of the real program on its own X server (Xvfb), optionally with
// CuteCom measured the same way in the same run, interleaved, so the two can be compared side by
// side on a machine whose load changes.
//
// For each view of the receive display (text, hex, Modbus) the bench starts the program afresh,
// makes a pseudo-terminal pair (it holds the master side), and drives the window with the
// keyboard through XTest as an operator would: from the tab bar, Tab to the PORT box, the pty's
// path typed in, Tab to "Open SerialPort" and Space; for Modbus "ModBus RS485_ID:" is checked on
// the way, for hex "Receive as Hex" after the port is open. Each step is checked where it can
// be: the window with the exact title is found and keeps it, the program holds the pty open, and
// a probe ("AB" CR LF "CD") shows in the display in the chosen form (copied out with Ctrl+A,
// Ctrl+C through the clipboard). CuteCom gets its device from its own session file
// (~/.config/CuteCom/CuteCom5.conf, in a private HOME) and is opened with Alt+O, its hex view
// with Alt+X; it has no Modbus view. A pty has no modem lines and CuteCom closes a port whose
// TIOCMGET fails, so it runs with the modem-line preload of tests/support (modem_lines_shim.so),
// which answers only those requests.
//
// Then it feeds the pty, lines of 40 bytes ending in CR LF, in three phases:
//   line rate  11520 B/s (115200 baud, 8N1) as 115- or 116-byte writes every 10 ms, for
//              --line-seconds (20);
//   full speed as fast as the pty takes bytes, for --full-seconds (10): once the pty's buffers
//              (about 22 KB) are full it takes exactly what the program reads, so the bytes it
//              took over the time are the program's drain rate;
//   paced      steps of --step-seconds (5) at 95, 80, 65, 50, 35, 20 % of that drain rate, written
//              every 1 ms as a USB serial adapter delivers them, down to the first step the
//              program keeps up with (--verbose prints every step).
// "Kept up" at a rate: what the schedule says is due but the pty has not taken (it takes all
// while it has room, so only while the program is behind) never passes half a second's worth,
// is down to a tenth of a second's at the end of the step (64 KiB at least for either: stalls
// are allowed, a lasting deficit is not), and the pty is empty again 1 s after the step. The
// highest rate kept up is that of the first step that passes; the drain rate bounds it above.
//
// Figures, per program, view and phase:
//   CPU-s/MB       the program's utime + stime (all its threads, /proc/PID/stat) over the feeding
//                  interval, per MB (10^6 bytes) the pty took in that interval;
//   Xvfb           the same for the X server, which draws for nobody else meanwhile;
//   ping med/max   median and worst time from a _NET_WM_PING sent to the program's window
//                  (every 50 ms while feeding) to its reply on the root window. Qt answers it
//                  from the UI thread's event loop, so it is how long a click or a key would
//                  wait. A ping still unanswered 2 s after the feed counts with its age then;
//   unread         bytes still in the pty 10 s after the feed: what the program did not read
//                  (the kernel shows at most 4095 of them);
//   RSS            VmRSS after the set-up (start), after each feed, at the end, and VmHWM (peak).
// The machine's one-minute load average at the start and end of every session is printed too:
// the figures are only as quiet as the machine was.
//
// Usage: rx_display_bench [--runs N] [--cutecom] [--views text,hex,modbus] [--line-seconds S]
//                         [--full-seconds S] [--step-seconds S] [--verbose]
//                         [path/to/tavrin-assistant]
// The program defaults to the one beside this bench; CuteCom is `cutecom` from PATH (Debian's
// package). With --runs N everything runs N times, interleaved, and each figure's median over
// the runs is printed at the end. Exit status 1 when any session failed a step.

#include "rx_display/proc_stats.h"
#include "rx_display/pty_feeder.h"
#include "rx_display/x_driver.h"
#include "rx_display/x_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kProgramTitle[] = "Tavrin  Assistant   V1.0";
constexpr char kCutecomTitle[] = "CuteCom - Default";
constexpr char kShimName[] = "modem_lines_shim.so";
constexpr double kLineRate = 11520.0;
constexpr auto kLineTick = milliseconds(10);
constexpr auto kPacedTick = std::chrono::microseconds(1000);
// Kept up: a stall may leave the program behind by up to half a second's data, but by the end
// of a step it has caught up to within a tenth of a second's (64 KiB at least for either).
constexpr double kStallSeconds = 0.5;
constexpr double kDeficitSeconds = 0.1;
constexpr std::uint64_t kBacklogFloor = 64 * 1024;
constexpr double kStepFactors[] = {0.95, 0.80, 0.65, 0.50, 0.35, 0.20};
constexpr auto kPingInterval = milliseconds(50);
constexpr auto kLateReplyBound = seconds(2);
constexpr auto kDrainBound = seconds(10);
constexpr auto kStepDrainBound = seconds(1);
constexpr char kProbe[] = "AB\r\nCD";

enum class View { Text, Hex, Modbus };
enum class Subject { Program, Cutecom };

const char* nameOf(View view) {
    switch (view) {
    case View::Text:
        return "text";
    case View::Hex:
        return "hex";
    default:
        return "modbus";
    }
}

const char* nameOf(Subject subject) {
    return subject == Subject::Program ? "program" : "cutecom";
}

struct Options {
    std::string program;
    std::string cutecom = "cutecom";
    std::string shim;
    int runs = 1;
    bool withCutecom = false;
    std::vector<View> views{View::Text, View::Hex, View::Modbus};
    seconds lineTime{20};
    seconds fullTime{10};
    seconds stepTime{5};
    bool verbose = false;
};

// The figures of one feed.
struct Phase {
    double elapsed = 0.0; // seconds
    double sent = 0.0;
    double appCpu = 0.0;
    double xCpu = 0.0;
    std::vector<double> pingMs;
    int unanswered = 0;
    bool drained = false;
    int unread = 0; // what the kernel shows of it: at most 4095
    long rssAfterKiB = -1;
    bool overran = false;
    double maxBacklog = 0.0;
    double finalBacklog = 0.0;

    double rate() const { return elapsed > 0 ? sent / elapsed : 0.0; }
    double cpuPerMb() const { return sent > 0 ? appCpu / (sent / 1e6) : 0.0; }
    double xCpuPerMb() const { return sent > 0 ? xCpu / (sent / 1e6) : 0.0; }
};

struct Session {
    Subject subject = Subject::Program;
    View view = View::Text;
    std::string failure; // empty when every step worked
    long rssStartKiB = -1;
    long rssPeakKiB = -1;
    Phase line;
    Phase full;
    Phase kept;
    double keptRate = 0.0; // 0: no step kept up
    double loadBefore = -1.0;
    double loadAfter = -1.0;
};

// What the measured process runs with: the display, the X server and its window.
struct Target {
    pid_t pid = -1;
    pid_t xvfb = -1;
    XDriver::Window window = 0;
};

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double worst(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

double msSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// The measured process, in its own folder and home, on the bench's display.
pid_t launch(const std::vector<std::string>& argv, const std::string& work,
             const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        if (overrides.count(key) == 0) {
            env.push_back(entry);
        }
    }
    for (const auto& [key, value] : overrides) {
        env.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& arg : args) {
        argp.push_back(arg.data());
    }
    argp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (chdir(work.c_str()) != 0) {
            _exit(126);
        }
        const int devNull = ::open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execvpe(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    return pid;
}

bool waitForExit(pid_t pid, milliseconds bound) {
    const auto end = Clock::now() + bound;
    while (Clock::now() < end) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
}

void stop(XDriver& x, const Target& target) {
    if (target.window != 0) {
        x.requestClose(target.window);
        if (waitForExit(target.pid, seconds(10))) {
            return;
        }
    }
    kill(target.pid, SIGTERM);
    if (!waitForExit(target.pid, seconds(3))) {
        kill(target.pid, SIGKILL);
        waitpid(target.pid, nullptr, 0);
    }
}

// Runs one feed on its own thread while this one pings the window and reads the replies.
Phase runPhase(XDriver& x, const Target& target, PtyFeeder& pty,
               const std::function<PtyFeeder::Feed()>& feed, milliseconds drainBound) {
    Phase phase;
    std::atomic<bool> done{false};
    PtyFeeder::Feed result;
    std::map<long, Clock::time_point> outstanding;
    long serial = 0;
    x.takePingReplies(); // late replies of an earlier phase
    auto collect = [&] {
        for (const XDriver::PingReply& reply : x.takePingReplies()) {
            const auto it = outstanding.find(reply.serial);
            if (it != outstanding.end()) {
                phase.pingMs.push_back(msSince(it->second, reply.at));
                outstanding.erase(it);
            }
        }
    };

    const double app0 = cpuSeconds(target.pid);
    const double x0 = cpuSeconds(target.xvfb);
    std::thread feeder([&] {
        result = feed();
        done = true;
    });
    auto nextPing = Clock::now();
    while (!done) {
        const auto now = Clock::now();
        if (now >= nextPing) {
            outstanding[++serial] = now;
            x.sendPing(target.window, serial);
            nextPing += kPingInterval;
        }
        const auto untilPing = std::chrono::duration_cast<milliseconds>(nextPing - Clock::now());
        x.pump(std::clamp(untilPing, milliseconds(0), milliseconds(5)));
        collect();
    }
    feeder.join();
    phase.appCpu = cpuSeconds(target.pid) - app0;
    phase.xCpu = cpuSeconds(target.xvfb) - x0;
    phase.sent = static_cast<double>(result.sent);
    phase.elapsed = result.seconds;
    phase.overran = result.overran;
    phase.maxBacklog = static_cast<double>(result.maxBacklog);
    phase.finalBacklog = static_cast<double>(result.finalBacklog);

    const auto lateEnd = Clock::now() + kLateReplyBound;
    while (!outstanding.empty() && Clock::now() < lateEnd) {
        x.pump(milliseconds(20));
        collect();
    }
    const auto now = Clock::now();
    phase.unanswered = static_cast<int>(outstanding.size());
    for (const auto& [id, sentAt] : outstanding) {
        phase.pingMs.push_back(msSince(sentAt, now));
    }
    phase.drained = pty.waitDrained(drainBound);
    phase.unread = phase.drained ? 0 : pty.queued();
    phase.rssAfterKiB = residentKiB(target.pid);
    return phase;
}

bool waitUntilOpen(pid_t pid, const std::string& path) {
    const auto end = Clock::now() + seconds(5);
    while (Clock::now() < end) {
        if (hasOpen(pid, path)) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Whether the display's copied text shows the probe as the view should.
bool showsProbe(Subject subject, View view, const std::string& copied) {
    const std::string text = lowered(copied);
    const bool hexLine = text.find("41 42 0d") != std::string::npos;
    const bool hexRest = text.find("43 44") != std::string::npos;
    switch (view) {
    case View::Text:
        return text.find("ab") != std::string::npos && text.find("cd") != std::string::npos &&
               !hexLine;
    case View::Hex:
        // The program ends a hex line at the first line-end byte and holds back the rest of a
        // line until its own line end comes; CuteCom shows every byte as it comes.
        return hexLine && (subject == Subject::Cutecom) == hexRest;
    default:
        // One line per received block, line ends or not.
        return text.find("41 42 0d 0a 43 44") != std::string::npos;
    }
}

// Sends the probe and checks the display shows it; the display must have the keyboard focus.
bool displayShowsProbe(XDriver& x, const Target& target, PtyFeeder& pty, Subject subject, View view,
                       std::string& failure) {
    // The keys typed so far take effect before the probe comes: the window has answered a ping
    // sent after them, and a second one, for key events the toolkit handles a turn later.
    if (!x.roundTrip(target.window, seconds(5)) || !x.roundTrip(target.window, seconds(5))) {
        failure = "the window does not answer _NET_WM_PING";
        return false;
    }
    // CuteCom's Alt+X clicks its check box a moment later (an animated click), and the hex view
    // shows only what comes after it: its probe goes again until one shows in hex. The program
    // shows each probe as the view says at once, and one is all its hex check expects.
    const bool probeEachTime = subject == Subject::Cutecom;
    bool probed = false;
    std::string copied;
    const auto end = Clock::now() + seconds(5);
    while (Clock::now() < end) {
        if (!probed || probeEachTime) {
            if (!pty.writeAll(kProbe, seconds(2)) || !pty.waitDrained(seconds(5))) {
                failure = "the probe was not read";
                return false;
            }
            probed = true;
        }
        x.key("ctrl+a");
        x.key("ctrl+c");
        copied = x.clipboardText(seconds(1)).value_or("");
        if (showsProbe(subject, view, copied)) {
            x.key("ctrl+End");
            return true;
        }
        x.pump(milliseconds(100));
    }
    failure = "the display shows \"" + copied + "\" for the probe";
    return false;
}

bool prepareProgram(XDriver& x, const Target& target, PtyFeeder& pty, View view,
                    std::string& failure) {
    // The tab bar has the focus first; Tab goes to the PORT box.
    if (!x.focus(target.window) || !x.key("Tab") || !x.key("ctrl+a") || !x.type(pty.slavePath())) {
        failure = "could not type into the window";
        return false;
    }
    if (view == View::Modbus) {
        // "ModBus RS485_ID:" is the next stop; its ID box and the baud list follow.
        x.key("Tab");
        x.key("space");
        x.key("Tab");
        x.key("Tab");
        x.key("Tab");
    } else {
        for (int i = 0; i < 4; ++i) {
            x.key("Tab");
        }
    }
    x.key("space"); // "Open SerialPort"
    if (!waitUntilOpen(target.pid, pty.slavePath())) {
        failure = "the program did not open " + pty.slavePath();
        return false;
    }
    if (view == View::Hex) {
        x.key("Tab");
        x.key("space"); // "Receive as Hex"
        x.key("Tab");
        x.key("Tab");
    } else if (view == View::Text) {
        x.key("Tab");
        x.key("Tab");
        x.key("Tab");
    } else {
        // Modbus mode disables the hex check boxes, which Tab passes over.
        x.key("Tab");
    }
    return displayShowsProbe(x, target, pty, Subject::Program, view, failure);
}

bool prepareCutecom(XDriver& x, const Target& target, PtyFeeder& pty, View view,
                    std::string& failure) {
    if (!x.focus(target.window) || !x.key("alt+o")) {
        failure = "could not type into the window";
        return false;
    }
    if (!waitUntilOpen(target.pid, pty.slavePath())) {
        failure = "CuteCom did not open " + pty.slavePath();
        return false;
    }
    // Its output view takes the lower part of the window; a click gives it the focus, away from
    // the input line, which takes Alt with a letter as a character to send.
    const auto [width, height] = x.sizeOf(target.window);
    x.clickAt(target.window, width / 2, height * 7 / 10);
    if (view == View::Hex) {
        x.key("alt+x"); // "Hex output", which takes the focus with it
        x.clickAt(target.window, width / 2, height * 7 / 10);
    }
    return displayShowsProbe(x, target, pty, Subject::Cutecom, view, failure);
}

void writeCutecomSession(const std::string& home, const std::string& device) {
    std::filesystem::create_directories(home + "/.config/CuteCom");
    std::ofstream conf(home + "/.config/CuteCom/CuteCom5.conf");
    conf << "[sessions]\n"
            "1\\BaudRate=115200\n"
            "1\\DataBits=8\n"
            "1\\Device="
         << device
         << "\n"
            "1\\FlowControl=0\n"
            "1\\OpenMode=3\n"
            "1\\Parity=0\n"
            "1\\StopBits=1\n"
            "1\\autoReconnect=false\n"
            "1\\name=Default\n"
            "1\\showCtrlCharacters=false\n"
            "1\\showTimestamp=false\n"
            "size=1\n";
}

Session runSession(XDriver& x, pid_t xvfb, const std::string& displayName, const Options& options,
                   Subject subject, View view) {
    Session session;
    session.subject = subject;
    session.view = view;
    session.loadBefore = loadAverage1();
    PtyFeeder pty;
    char work[] = "/tmp/rx-display-bench-XXXXXX";
    if (!pty.open() || mkdtemp(work) == nullptr) {
        session.failure = "no pty or work folder";
        return session;
    }
    std::filesystem::permissions(work, std::filesystem::perms::owner_all);
    const std::string home = std::string(work) + "/home";
    std::filesystem::create_directories(home);
    std::map<std::string, std::string> env{{"DISPLAY", displayName},
                                           {"QT_QPA_PLATFORM", "xcb"},
                                           {"XDG_RUNTIME_DIR", work},
                                           {"HOME", home},
                                           {"XDG_CONFIG_HOME", home + "/.config"}};
    Target target;
    target.xvfb = xvfb;
    if (subject == Subject::Program) {
        target.pid = launch({options.program}, work, env);
    } else {
        writeCutecomSession(home, pty.slavePath());
        env["LD_PRELOAD"] = options.shim;
        target.pid = launch({options.cutecom}, work, env);
    }

    const std::string title = subject == Subject::Program ? kProgramTitle : kCutecomTitle;
    target.window = x.waitForWindow(title, target.pid, seconds(20));
    bool ready = false;
    if (target.window == 0) {
        session.failure = "no window titled \"" + title + "\"";
    } else if (subject == Subject::Program) {
        ready = prepareProgram(x, target, pty, view, session.failure);
    } else {
        ready = prepareCutecom(x, target, pty, view, session.failure);
    }
    if (ready && x.shownWindowsOf(target.pid).size() != 1) {
        session.failure = "a second window came up";
        for (const XDriver::Window window : x.shownWindowsOf(target.pid)) {
            if (window != target.window) {
                session.failure += ": \"" + x.titleOf(window) + "\"";
            }
        }
        ready = false;
    }

    if (ready) {
        // A second of pings without data: the probe works, and the window is idle.
        const Phase idle = runPhase(
            x, target, pty,
            [] {
                std::this_thread::sleep_for(seconds(1));
                return PtyFeeder::Feed{};
            },
            milliseconds(100));
        if (idle.pingMs.empty() || idle.unanswered == static_cast<int>(idle.pingMs.size())) {
            session.failure = "the window does not answer _NET_WM_PING";
            ready = false;
        }
    }
    if (ready) {
        session.rssStartKiB = residentKiB(target.pid);
        session.line = runPhase(
            x, target, pty,
            [&] { return pty.feedPaced(kLineRate, kLineTick, options.lineTime, kBacklogFloor); },
            kDrainBound);
        session.full = runPhase(
            x, target, pty, [&] { return pty.feedFlatOut(options.fullTime); }, kDrainBound);
        const double drainRate = session.full.rate();
        for (const double factor : kStepFactors) {
            const double rate = factor * drainRate;
            if (rate < kLineRate) {
                break;
            }
            pty.waitDrained(kDrainBound);
            const auto stallLimit = std::max(kBacklogFloor, std::uint64_t(rate * kStallSeconds));
            const double deficitLimit =
                std::max(static_cast<double>(kBacklogFloor), rate * kDeficitSeconds);
            Phase step = runPhase(
                x, target, pty,
                [&] { return pty.feedPaced(rate, kPacedTick, options.stepTime, stallLimit); },
                kStepDrainBound);
            const bool keptUp = !step.overran && step.finalBacklog <= deficitLimit && step.drained;
            if (options.verbose) {
                std::printf("  %s %s step %.2f MB/s: %s (most behind %.0f KB, at the end %.0f KB, "
                            "%s; ping %.1f/%.1f ms)\n",
                            nameOf(subject), nameOf(view), rate / 1e6,
                            keptUp ? "kept up" : "fell behind", step.maxBacklog / 1e3,
                            step.finalBacklog / 1e3, step.drained ? "drained" : "not drained",
                            median(step.pingMs), worst(step.pingMs));
            }
            if (keptUp) {
                session.kept = step;
                session.keptRate = rate;
                break;
            }
        }
        session.rssPeakKiB = peakResidentKiB(target.pid);
        if (target.window != 0 && x.titleOf(target.window) != title) {
            session.failure = "the window lost its title";
        }
    }
    stop(x, target);
    std::filesystem::remove_all(work);
    session.loadAfter = loadAverage1();
    return session;
}

std::string mib(long kib) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(kib) / 1024.0);
    return kib < 0 ? "-" : text;
}

void printSession(int run, const Session& s) {
    std::printf("run %d %-7s %-6s ", run, nameOf(s.subject), nameOf(s.view));
    if (!s.failure.empty()) {
        std::printf("FAILED: %s (load %.2f)\n", s.failure.c_str(), s.loadBefore);
        std::fflush(stdout);
        return;
    }
    std::printf("line %.0f B/s %.2f CPU-s/MB X %.2f ping %.1f/%.1f ms unread %d | "
                "full %.2f MB/s %.2f CPU-s/MB X %.2f ping %.1f/%.1f ms | ",
                s.line.rate(), s.line.cpuPerMb(), s.line.xCpuPerMb(), median(s.line.pingMs),
                worst(s.line.pingMs), s.line.unread, s.full.rate() / 1e6, s.full.cpuPerMb(),
                s.full.xCpuPerMb(), median(s.full.pingMs), worst(s.full.pingMs));
    if (s.line.overran) {
        std::printf("(the line-rate feed stopped: the program fell behind) ");
    }
    if (s.keptRate > 0) {
        std::printf("kept %.2f MB/s ping %.1f/%.1f ms | ", s.keptRate / 1e6, median(s.kept.pingMs),
                    worst(s.kept.pingMs));
    } else {
        std::printf("kept none | ");
    }
    std::printf("RSS %s/%s/%s/%s MiB | load %.2f-%.2f\n", mib(s.rssStartKiB).c_str(),
                mib(s.line.rssAfterKiB).c_str(), mib(s.full.rssAfterKiB).c_str(),
                mib(s.rssPeakKiB).c_str(), s.loadBefore, s.loadAfter);
    std::fflush(stdout);
}

// One figure of the sessions of a subject and view, one value per run; only the sessions that
// kept up with a paced step when the figure is about that step.
std::vector<double> valuesOf(const std::vector<const Session*>& sessions,
                             const std::function<double(const Session&)>& figure,
                             bool keptOnly = false) {
    std::vector<double> values;
    for (const Session* s : sessions) {
        if (!keptOnly || s->keptRate > 0) {
            values.push_back(figure(*s));
        }
    }
    return values;
}

double medianOf(const std::vector<const Session*>& sessions,
                const std::function<double(const Session&)>& figure, bool keptOnly = false) {
    return median(valuesOf(sessions, figure, keptOnly));
}

// "min-max" of the runs' values.
std::string rangeOf(const std::vector<const Session*>& sessions,
                    const std::function<double(const Session&)>& figure) {
    const std::vector<double> values = valuesOf(sessions, figure);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f-%.2f", *std::min_element(values.begin(), values.end()),
                  *std::max_element(values.begin(), values.end()));
    return text;
}

void printTables(const std::vector<Session>& sessions, const Options& options) {
    struct Row {
        Subject subject;
        View view;
        std::vector<const Session*> good;
        int failed = 0;
    };
    std::vector<Row> rows;
    for (const View view : options.views) {
        for (const Subject subject : {Subject::Program, Subject::Cutecom}) {
            Row row{subject, view, {}, 0};
            for (const Session& s : sessions) {
                if (s.subject == subject && s.view == view) {
                    (s.failure.empty() ? row.good.push_back(&s) : void(++row.failed));
                }
            }
            if (!row.good.empty() || row.failed > 0) {
                rows.push_back(row);
            }
        }
    }
    auto label = [](const Row& row) {
        char text[64];
        std::snprintf(text, sizeof text, "%-7s %-6s %d/%zu", nameOf(row.subject), nameOf(row.view),
                      static_cast<int>(row.good.size()), row.good.size() + row.failed);
        return std::string(text);
    };

    std::printf("\nMedians over the runs (n/N: runs that worked of those made)\n");
    std::printf("\nLine rate: %.0f B/s in writes every %lld ms for %lld s\n", kLineRate,
                static_cast<long long>(kLineTick.count()),
                static_cast<long long>(options.lineTime.count()));
    std::printf("%-20s %9s %9s %9s %9s %9s %8s\n", "", "CPU-s/MB", "Xvfb", "ping med", "ping max",
                "B/s", "unread");
    for (const Row& row : rows) {
        if (row.good.empty()) {
            std::printf("%-20s (no run worked)\n", label(row).c_str());
            continue;
        }
        const auto& g = row.good;
        std::printf("%-20s %9.2f %9.2f %9.1f %9.1f %9.0f %8.0f\n", label(row).c_str(),
                    medianOf(g, [](const Session& s) { return s.line.cpuPerMb(); }),
                    medianOf(g, [](const Session& s) { return s.line.xCpuPerMb(); }),
                    medianOf(g, [](const Session& s) { return median(s.line.pingMs); }),
                    medianOf(g, [](const Session& s) { return worst(s.line.pingMs); }),
                    medianOf(g, [](const Session& s) { return s.line.rate(); }),
                    medianOf(g, [](const Session& s) { return double(s.line.unread); }));
    }

    std::printf("\nFull speed for %lld s (drain rate), then paced steps of %lld s (kept up; 0: "
                "not even at the lowest step; the figures after it are of the runs that kept up)\n",
                static_cast<long long>(options.fullTime.count()),
                static_cast<long long>(options.stepTime.count()));
    std::printf("%-20s %10s %10s %9s %9s %9s %9s | %9s %10s %9s %9s %9s\n", "", "drain MB/s",
                "range", "CPU-s/MB", "Xvfb", "ping med", "ping max", "kept MB/s", "range",
                "CPU-s/MB", "ping med", "ping max");
    for (const Row& row : rows) {
        if (row.good.empty()) {
            continue;
        }
        const auto& g = row.good;
        const auto drain = [](const Session& s) { return s.full.rate() / 1e6; };
        const auto kept = [](const Session& s) { return s.keptRate / 1e6; };
        std::printf("%-20s %10.2f %10s %9.2f %9.2f %9.1f %9.1f | %9.2f %10s %9.2f %9.1f %9.1f\n",
                    label(row).c_str(), medianOf(g, drain), rangeOf(g, drain).c_str(),
                    medianOf(g, [](const Session& s) { return s.full.cpuPerMb(); }),
                    medianOf(g, [](const Session& s) { return s.full.xCpuPerMb(); }),
                    medianOf(g, [](const Session& s) { return median(s.full.pingMs); }),
                    medianOf(g, [](const Session& s) { return worst(s.full.pingMs); }),
                    medianOf(g, kept), rangeOf(g, kept).c_str(),
                    medianOf(
                        g, [](const Session& s) { return s.kept.cpuPerMb(); }, true),
                    medianOf(
                        g, [](const Session& s) { return median(s.kept.pingMs); }, true),
                    medianOf(
                        g, [](const Session& s) { return worst(s.kept.pingMs); }, true));
    }

    std::printf("\nResident memory, MiB\n");
    std::printf("%-20s %9s %10s %10s %9s %9s\n", "", "start", "after line", "after full", "end",
                "peak");
    for (const Row& row : rows) {
        if (row.good.empty()) {
            continue;
        }
        const auto& g = row.good;
        auto inMib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
        std::printf("%-20s %9.1f %10.1f %10.1f %9.1f %9.1f\n", label(row).c_str(),
                    medianOf(g, [&](const Session& s) { return inMib(s.rssStartKiB); }),
                    medianOf(g, [&](const Session& s) { return inMib(s.line.rssAfterKiB); }),
                    medianOf(g, [&](const Session& s) { return inMib(s.full.rssAfterKiB); }),
                    medianOf(g,
                             [&](const Session& s) {
                                 return inMib(s.keptRate > 0 ? s.kept.rssAfterKiB
                                                             : s.full.rssAfterKiB);
                             }),
                    medianOf(g, [&](const Session& s) { return inMib(s.rssPeakKiB); }));
    }

    double low = 1e9;
    double high = 0.0;
    double sum = 0.0;
    int count = 0;
    for (const Session& s : sessions) {
        for (const double load : {s.loadBefore, s.loadAfter}) {
            if (load >= 0) {
                low = std::min(low, load);
                high = std::max(high, load);
                sum += load;
                ++count;
            }
        }
    }
    if (count > 0) {
        std::printf("\nLoad average (1 min) at the sessions' starts and ends: %.2f to %.2f, mean "
                    "%.2f, on %ld cores\n",
                    low, high, sum / count, sysconf(_SC_NPROCESSORS_ONLN));
    }
}

std::string besideThisProgram(const char* name) {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0);
    return path.substr(0, path.rfind('/') + 1) + name;
}

bool parseViews(const std::string& list, std::vector<View>& views) {
    views.clear();
    std::size_t from = 0;
    while (from <= list.size()) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        const std::string name = list.substr(from, comma - from);
        if (name == "text") {
            views.push_back(View::Text);
        } else if (name == "hex") {
            views.push_back(View::Hex);
        } else if (name == "modbus") {
            views.push_back(View::Modbus);
        } else {
            return false;
        }
        from = comma + 1;
    }
    return !views.empty();
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--cutecom") {
            options.withCutecom = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--runs" && hasValue) {
            options.runs = std::atoi(argv[++i]);
        } else if (arg == "--views" && hasValue) {
            if (!parseViews(argv[++i], options.views)) {
                return false;
            }
        } else if (arg == "--line-seconds" && hasValue) {
            options.lineTime = seconds(std::atoi(argv[++i]));
        } else if (arg == "--full-seconds" && hasValue) {
            options.fullTime = seconds(std::atoi(argv[++i]));
        } else if (arg == "--step-seconds" && hasValue) {
            options.stepTime = seconds(std::atoi(argv[++i]));
        } else if (!arg.empty() && arg[0] != '-' && options.program.empty()) {
            options.program = arg;
        } else {
            return false;
        }
    }
    return options.runs > 0 && options.lineTime.count() > 0 && options.fullTime.count() > 0 &&
           options.stepTime.count() > 0;
}

// Every session of every run, interleaved; the bench's X connection ends before the server.
int measure(const Options& options, pid_t xvfb, const std::string& displayName) {
    XDriver x;
    if (!x.open(displayName)) {
        std::fprintf(stderr, "rx_display_bench: no display %s, or it has no XTest\n",
                     displayName.c_str());
        return 1;
    }
    std::printf("program %s%s; display %s; %d run(s)\n", options.program.c_str(),
                options.withCutecom ? ", with CuteCom" : "", displayName.c_str(), options.runs);
    std::fflush(stdout);

    std::vector<Session> sessions;
    for (int run = 1; run <= options.runs; ++run) {
        for (const View view : options.views) {
            sessions.push_back(runSession(x, xvfb, displayName, options, Subject::Program, view));
            printSession(run, sessions.back());
            if (options.withCutecom && view != View::Modbus) {
                sessions.push_back(
                    runSession(x, xvfb, displayName, options, Subject::Cutecom, view));
                printSession(run, sessions.back());
            }
        }
    }
    printTables(sessions, options);
    const bool allWorked = std::all_of(sessions.begin(), sessions.end(),
                                       [](const Session& s) { return s.failure.empty(); });
    return allWorked ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: rx_display_bench [--runs N] [--cutecom] [--views text,hex,modbus] "
                     "[--line-seconds S] [--full-seconds S] [--step-seconds S] [--verbose] "
                     "[path/to/tavrin-assistant]\n");
        return 2;
    }
    if (options.program.empty()) {
        options.program = besideThisProgram("tavrin-assistant");
    }
    options.shim = besideThisProgram(kShimName);
    if (access(options.program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "rx_display_bench: %s is not there\n", options.program.c_str());
        return 1;
    }
    if (options.withCutecom && access(options.shim.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "rx_display_bench: %s is not there\n", options.shim.c_str());
        return 1;
    }
    // A measured program that ends early must not end the bench.
    signal(SIGPIPE, SIG_IGN);

    std::string displayName;
    const pid_t xvfb = startXvfb(displayName);
    if (xvfb < 0) {
        std::fprintf(stderr, "rx_display_bench: Xvfb did not start\n");
        return 1;
    }
    const int status = measure(options, xvfb, displayName);
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    return status;
}

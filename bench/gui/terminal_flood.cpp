// How much of the UI thread the terminal page takes while a device streams text at 115200 baud.
//
// The page opens the slave end of a pseudo-terminal; a writer thread feeds the master end at the
// line's byte rate (11520 bytes/s for 8N1), a few bytes every millisecond as a UART would, for
// the given time. The page runs in the offscreen platform, painting included. Reported per
// display mode: the UI thread's CPU time against the wall time, the whole process's CPU (the
// monitor thread included), and whether the RX counter equals the bytes written.
//
// Usage: terminal_flood [--seconds N] [--rate BYTES_PER_S] [mode...]
//   modes: text, hex, modbus (default: all three), text-noeol (text without any line end)

#include "ui/layout/terminal_page_layout.h"
#include "ui/platform/link_driver.h"
#include "ui/terminal_page.h"
#include "ui/widgets/line_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double cpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Numbered text lines, or one endless run of characters without a line end.
class Source {
public:
    explicit Source(bool lineEnds) : m_lineEnds(lineEnds) {}
    void next(std::string& out, std::size_t count) {
        while (m_pending.size() < count) {
            if (m_lineEnds) {
                char line[64];
                std::snprintf(line, sizeof line, "LINE %010ld VOUT 12.00 IOUT 2.000 CV\r\n",
                              ++m_line);
                m_pending += line;
            } else {
                m_pending += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
            }
        }
        out.assign(m_pending, 0, count);
        m_pending.erase(0, count);
    }

private:
    bool m_lineEnds;
    long m_line = 0;
    std::string m_pending;
};

struct Result {
    long long sent = 0;
    long long received = 0;
    double wall = 0;
    double uiCpu = 0;
    double processCpu = 0;
    int displayChars = 0;
};

Result run(const std::string& mode, double seconds, long rate) {
    Result r;
    int master = -1;
    int slave = -1;
    char name[128] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, name, &raw, nullptr) != 0) {
        std::perror("openpty");
        return r;
    }

    LinkDriver driver;
    SupplyLink link(driver.wake());
    ExchangeQueue exchanges(link, driver);
    driver.attach(&link, &exchanges);
    OperatorChannel channel(link, exchanges);
    CommandSetState commandSet;
    TerminalPage page(link, channel, commandSet);
    page.show();
    QCoreApplication::processEvents();
    if (mode == "hex")
        controlAs<QCheckBox>(&page, kIdReceiveHex)->click();
    if (mode == "modbus")
        controlAs<QCheckBox>(&page, kIdModbusMode)->click();
    controlAs<QComboBox>(&page, kIdBaudList)->setCurrentIndex(4);
    controlAs<QComboBox>(&page, kIdPortList)->lineEdit()->setText(QString::fromLocal8Bit(name));
    controlAs<QPushButton>(&page, kIdOpenClose)->click();
    if (!link.isOpen()) {
        std::fprintf(stderr, "could not open %s\n", name);
        return r;
    }

    std::atomic<bool> writing{true};
    std::atomic<long long> sent{0};
    std::thread writer([&] {
        Source source(mode != "text-noeol");
        std::string chunk;
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::duration<double>(seconds);
        auto tick = start;
        while (tick < end) {
            tick += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(tick);
            const double elapsed = std::chrono::duration<double>(tick - start).count();
            const auto due = static_cast<long long>(elapsed * static_cast<double>(rate));
            if (due <= sent)
                continue;
            source.next(chunk, static_cast<std::size_t>(due - sent));
            std::size_t off = 0;
            while (off < chunk.size()) {
                const ssize_t n = ::write(master, chunk.data() + off, chunk.size() - off);
                if (n <= 0)
                    break;
                off += static_cast<std::size_t>(n);
            }
            sent += static_cast<long long>(off);
        }
        writing = false;
    });

    QElapsedTimer wall;
    wall.start();
    const double ui0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double proc0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    // Run the UI until the writer is done and the page has counted every byte (bounded).
    QEventLoop loop;
    QTimer check;
    QElapsedTimer drain;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (writing)
            return;
        if (!drain.isValid())
            drain.start();
        if (static_cast<long long>(link.rxCount()) >= sent || drain.elapsed() > 10000)
            loop.quit();
    });
    check.start(50);
    loop.exec();
    r.uiCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - ui0;
    r.processCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - proc0;
    r.wall = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    writer.join();
    r.sent = sent;
    r.received = static_cast<long long>(link.rxCount());
    r.displayChars = controlAs<LineView>(&page, kIdReceiveDisplay)->characterCount();
    link.close();
    ::close(master);
    ::close(slave);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    double seconds = 30;
    long rate = 11520;
    std::vector<std::string> modes;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--rate") && i + 1 < argc)
            rate = std::atol(argv[++i]);
        else
            modes.emplace_back(argv[i]);
    }
    if (modes.empty())
        modes = {"text", "hex", "modbus"};

    std::printf("%-11s %10s %10s %5s %8s %8s %8s %9s\n", "mode", "sent", "RX count", "equal",
                "wall s", "UI cpu%", "proc %", "display");
    int failures = 0;
    for (const std::string& mode : modes) {
        const Result r = run(mode, seconds, rate);
        const bool equal = r.sent > 0 && r.sent == r.received;
        failures += equal ? 0 : 1;
        std::printf("%-11s %10lld %10lld %5s %8.2f %8.2f %8.2f %9d\n", mode.c_str(), r.sent,
                    r.received, equal ? "yes" : "NO", r.wall,
                    r.wall > 0 ? 100 * r.uiCpu / r.wall : 0.0,
                    r.wall > 0 ? 100 * r.processCpu / r.wall : 0.0, r.displayChars);
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}

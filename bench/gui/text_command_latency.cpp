// How long a text command takes from the operator's click to its last byte on the line.
//
// The main window runs in the offscreen platform with its port open on the slave end of a
// pseudo-terminal. For each round the UI thread takes a time stamp and clicks a command button
// (mouse press and release through the toolkit, as an operator's click arrives); a reader thread
// waits on the master end and stamps the arrival of the command's line feed. The figure is the
// difference, over the given number of rounds after a few unmeasured ones: median, 10th and 90th
// percentile, minimum and maximum, in microseconds.
//
// Usage: text_command_latency [--rounds N] [--button ID]
//   ID: a button of the text command panel; 1024 ("VSET", 12 bytes) by default, 1023 is "*IDN?".

#include "ui/layout/dialog_builder.h"
#include "ui/layout/terminal_page_layout.h"
#include "ui/main_window.h"
#include "ui/terminal_page.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Stamps the arrival of every line feed on the master end of the pty.
class LineFeedStamper {
public:
    explicit LineFeedStamper(int master) : m_master(master), m_thread([this] { run(); }) {}
    ~LineFeedStamper() {
        m_stop = true;
        m_thread.join();
    }

    // The arrival time of the next line feed, or nothing after timeoutMs.
    std::optional<Clock::time_point> next(int timeoutMs) {
        std::unique_lock lock(m_mutex);
        if (!m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [this] { return !m_stamps.empty(); })) {
            return std::nullopt;
        }
        const Clock::time_point stamp = m_stamps.front();
        m_stamps.erase(m_stamps.begin());
        return stamp;
    }

private:
    void run() {
        char buffer[256];
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const ssize_t got = ::read(m_master, buffer, sizeof buffer);
            const Clock::time_point now = Clock::now();
            if (got <= 0) {
                continue;
            }
            if (std::memchr(buffer, '\n', static_cast<size_t>(got)) != nullptr) {
                const std::lock_guard lock(m_mutex);
                m_stamps.push_back(now);
                m_arrived.notify_one();
            }
        }
    }

    int m_master;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Clock::time_point> m_stamps;
    std::thread m_thread;
};

double percentile(const std::vector<double>& sorted, double p) {
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 100;
    int buttonId = 1024;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--button") == 0) {
            buttonId = std::atoi(argv[i + 1]);
        }
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // The window reads and writes its settings file in the current folder: use a scratch one.
    QTemporaryDir scratch;
    if (!scratch.isValid() || !QDir::setCurrent(scratch.path())) {
        std::fprintf(stderr, "no scratch folder\n");
        return 1;
    }
    int master = -1;
    int slave = -1;
    char name[128] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }

    int status = 0;
    {
        MainWindow window;
        window.show();
        if (!QTest::qWaitForWindowActive(&window)) {
            std::fprintf(stderr, "window not active\n");
        }
        controlAs<QComboBox>((&window.terminalPage()), kIdPortList)
            ->setEditText(QString::fromLatin1(name));
        QTest::mouseClick(controlAs<QPushButton>((&window.terminalPage()), kIdOpenClose),
                          Qt::LeftButton);
        auto* button = controlAs<QPushButton>(&window, buttonId);
        if (!window.link().isOpen() || button == nullptr) {
            std::fprintf(stderr, "port not open or no button %d\n", buttonId);
            status = 1;
        } else {
            LineFeedStamper stamper(master);
            constexpr int kWarmUp = 5;
            std::vector<double> micros;
            for (int round = 0; round < kWarmUp + rounds; ++round) {
                const Clock::time_point clicked = Clock::now();
                QTest::mouseClick(button, Qt::LeftButton);
                const std::optional<Clock::time_point> arrived = stamper.next(5000);
                if (!arrived) {
                    std::fprintf(stderr, "round %d: no line feed within 5 s\n", round);
                    status = 1;
                    break;
                }
                if (round >= kWarmUp) {
                    micros.push_back(
                        std::chrono::duration<double, std::micro>(*arrived - clicked).count());
                }
                // The repaints the click queued run between rounds, outside the measurement.
                QCoreApplication::processEvents();
            }
            if (!micros.empty()) {
                std::sort(micros.begin(), micros.end());
                std::printf("button %d (%s), %zu rounds: click to last byte on the line\n",
                            buttonId, qPrintable(button->text()), micros.size());
                std::printf(
                    "  median %.0f us  p10 %.0f us  p90 %.0f us  min %.0f us  max %.0f us\n",
                    percentile(micros, 0.5), percentile(micros, 0.1), percentile(micros, 0.9),
                    micros.front(), micros.back());
            }
        }
        window.link().close();
    }
    ::close(slave);
    ::close(master);
    return status;
}

// How long a Modbus read keeps the UI thread busy: a click on the panel's "VOUT1?" button, from the
// handler's start to its return (frame logged, read queued and written; the reply is not waited
// for on the UI thread), and from the click to the value shown (reply complete, checked, decoded,
// shown). For comparison the same is measured for a coil button (frame logged and written), and
// for a repaint of the panel.
//
// The real main window runs offscreen in Modbus mode with the terminal page's port open on a
// pseudo-terminal; a peer thread on the master end answers every read request at once with a
// valid reply, so each read is shown. Between clicks the event loop runs until the page has
// handled the reply, as it would between two clicks of an operator.
//
// Usage: modbus_read_bench [--count N]   (default 100 reads and 100 coil clicks)

#include "core/link/holding_read.h"
#include "core/protocol/modbus_crc.h"
#include "ui/layout/dialog_builder.h"
#include "ui/layout/terminal_page_layout.h"
#include "ui/main_window.h"
#include "ui/modbus_panel.h"
#include "ui/terminal_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;

// Answers each 03H request (8 bytes) from slave 1 with 12.0 in byte order 0; other requests are
// read and dropped.
class Peer {
public:
    Peer() {
        termios raw{};
        cfmakeraw(&raw);
        char name[128] = {};
        if (openpty(&m_master, &m_slave, name, &raw, nullptr) == 0)
            m_path = name;
        std::uint8_t reply[9] = {0x01, 0x03, 0x04, 0x00, 0x00, 0x40, 0x41, 0, 0};
        const std::uint16_t crc = modbusCrc16(reply, 7);
        reply[7] = static_cast<std::uint8_t>(crc & 0xFF);
        reply[8] = static_cast<std::uint8_t>(crc >> 8);
        std::memcpy(m_reply, reply, sizeof reply);
        m_thread = std::thread([this] { run(); });
    }
    ~Peer() {
        m_stop = true;
        m_thread.join();
        ::close(m_master);
        ::close(m_slave);
    }
    const std::string& path() const { return m_path; }

private:
    void run() {
        std::vector<std::uint8_t> pending;
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            std::uint8_t buffer[256];
            const ssize_t got = ::read(m_master, buffer, sizeof buffer);
            if (got <= 0)
                continue;
            pending.insert(pending.end(), buffer, buffer + got);
            while (pending.size() >= 2) {
                const std::size_t length = pending[1] == 0x10 ? 13 : 8;
                if (pending.size() < length)
                    break;
                if (pending[1] == 0x03 && ::write(m_master, m_reply, sizeof m_reply) < 0)
                    std::fprintf(stderr, "peer: write failed\n");
                pending.erase(pending.begin(), pending.begin() + static_cast<long>(length));
            }
        }
    }

    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
    std::uint8_t m_reply[9] = {};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Stats {
    double min, median, p95, max, mean;
};

Stats summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms)
        sum += v;
    const auto at = [&](double q) {
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1) + 0.5))];
    };
    return {ms.front(), at(0.5), at(0.95), ms.back(), sum / static_cast<double>(ms.size())};
}

void print(const char* what, const Stats& s) {
    std::printf("%-34s min %7.2f  median %7.2f  p95 %7.2f  max %7.2f  mean %7.2f ms\n", what, s.min,
                s.median, s.p95, s.max, s.mean);
}

// Runs the event loop until the condition holds or 2 s have passed.
template <class F> bool waitFor(F condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 2000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int count = 100;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc)
            count = std::max(1, std::atoi(argv[++i]));
    }

    // The window reads and writes its settings file in the current directory: use a scratch one.
    QTemporaryDir scratch;
    if (!scratch.isValid() || !QDir::setCurrent(scratch.path())) {
        std::fprintf(stderr, "no scratch directory\n");
        return 1;
    }
    Peer peer;
    if (peer.path().empty()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    MainWindow window;
    window.show();
    TerminalPage* page = (&window.terminalPage());
    controlAs<QComboBox>(page, kIdPortList)->setEditText(QString::fromStdString(peer.path()));
    page->openClose();
    controlAs<QCheckBox>(page, kIdModbusMode)->click();
    ModbusPanel* panel = (&window.modbusPanel());
    if (!window.link().isOpen() || !panel->isVisible()) {
        std::fprintf(stderr, "port not open or panel not shown\n");
        return 1;
    }
    auto* read = controlAs<QPushButton>(panel, 1157);
    auto* coil = controlAs<QPushButton>(panel, 1229);
    auto* display = controlAs<QLabel>(panel, 1235);

    std::vector<double> reads;
    std::vector<double> shownAfter;
    std::vector<double> writes;
    std::vector<double> repaints;
    int shown = 0;
    for (int i = 0; i < count; ++i) {
        display->clear();
        const auto rxBefore = window.link().rxCount();
        const auto t0 = Clock::now();
        read->click();
        reads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (waitFor([&] { return display->text().endsWith(QStringLiteral("VOUT1? 12.00")); })) {
            ++shown;
            shownAfter.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        waitFor([&] { return window.link().rxCount() == rxBefore + 9; });

        const auto t1 = Clock::now();
        coil->click();
        writes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t1).count());
        QCoreApplication::processEvents();

        const auto t2 = Clock::now();
        panel->repaint();
        repaints.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t2).count());
    }

    std::printf("Modbus read on the UI thread, %d clicks, reply wait %lld ms\n", count,
                static_cast<long long>(kHoldingReplyWait.count()));
    print("read click (03H logged and queued)", summarise(reads));
    print("click to value shown", summarise(shownAfter));
    print("coil click (05H/01H log and write)", summarise(writes));
    print("panel repaint alone", summarise(repaints));
    std::printf("reads shown: %d of %d\n", shown, count);
    window.link().close();
    return shown == count ? 0 : 2;
}

// The Monitor tab polling at 10 Hz for a simulated hour, in the real main window (offscreen unless
// QT_QPA_PLATFORM says otherwise) against psu-sim on a pseudo-terminal, recording every reading to
// a CSV file, with the plot showing the whole run.
//
// A simulated hour need not take an hour: with --speed K the page's clock and its poll timer run K
// times faster than real time (a poll every 100/K ms, each reading stamped 100 ms after the last),
// and psu-sim's load profile runs K times faster too (--time-scale K), so readings move as they
// would. The figures:
//   polls           started (VOUT1? or 03H 0000H requests in psu-sim's log), readings, missed;
//   rows            CSV rows in the file and the recorder's count: each reading is one row;
//   UI thread       its CPU time (CLOCK_THREAD_CPUTIME_ID) over the run's wall time, and per
//                   reading, from which the busy share at a real 10 Hz follows;
//   reply time      how long an event posted to the UI thread every 20 ms by another thread waits
//                   until the UI thread runs it: what a click or a key waits for while polling
//                   (median, 99th percentile, worst);
//   RSS             VmRSS after the first readings, every simulated 10 minutes (with the heap in
//                   use by malloc's count), at the end, and VmHWM; the plot's series memory
//                   against its bound.
//
// Usage: monitor_bench [--modbus] [--speed K] [--hours H] [--interval MS] [--span minute|hour|run]
//        defaults: text commands, K = 6, H = 1, 100 ms, the whole run.

#include "core/monitor/monitor_clock.h"
#include "core/monitor/reading_series.h"
#include "ui/layout/dialog_builder.h"
#include "ui/main_window.h"
#include "ui/monitor_page.h"
#include "ui/terminal_page.h"
#include "ui/widgets/strip_chart.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <mutex>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    bool modbus = false;
    double speed = 6.0;
    double hours = 1.0;
    int intervalMs = 100;
    StripChart::TimeSpan span = StripChart::TimeSpan::WholeRun;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--modbus") {
            o.modbus = true;
            continue;
        }
        if (value == nullptr)
            return false;
        ++i;
        if (arg == "--speed")
            o.speed = std::atof(value);
        else if (arg == "--hours")
            o.hours = std::atof(value);
        else if (arg == "--interval")
            o.intervalMs = std::atoi(value);
        else if (arg == "--span")
            o.span = std::string(value) == "minute" ? StripChart::TimeSpan::LastMinute
                     : std::string(value) == "hour" ? StripChart::TimeSpan::LastHour
                                                    : StripChart::TimeSpan::WholeRun;
        else
            return false;
    }
    return o.speed > 0.0 && o.hours > 0.0 && o.intervalMs >= 100;
}

// The page's clock, K times faster than the system's from the moment it is made.
class FastClock final : public MonitorClock {
public:
    explicit FastClock(double speed) : m_speed(speed) {}
    WallTime wallNow() const override {
        return m_wallStart + std::chrono::duration_cast<WallTime::duration>(elapsed() * m_speed);
    }
    double monotonicSeconds() const override { return elapsed().count() * m_speed; }

private:
    std::chrono::duration<double> elapsed() const { return Clock::now() - m_start; }
    double m_speed;
    Clock::time_point m_start = Clock::now();
    WallTime m_wallStart = std::chrono::system_clock::now();
};

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// VmRSS or VmHWM of this process, in KiB.
long statusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key) + 1);
    }
    return -1;
}

double mib(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

// Posts an event to the UI thread every 20 ms from its own thread and keeps how long each waited.
class ReplyProbe {
public:
    void start(QObject* target) {
        m_thread = std::thread([this, target] {
            while (!m_stop) {
                const Clock::time_point posted = Clock::now();
                QMetaObject::invokeMethod(
                    target,
                    [this, posted] {
                        const double ms =
                            std::chrono::duration<double, std::milli>(Clock::now() - posted)
                                .count();
                        std::lock_guard<std::mutex> lock(m_mutex);
                        m_waits.push_back(ms);
                    },
                    Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::vector<double> waits() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waits;
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<double> m_waits;
};

// Counts the paints of the plot and of every other widget of the window.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(const QWidget* chart) : m_chart(chart) {}
    long chart = 0;
    long others = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++(watched == m_chart ? chart : others);
        return false;
    }

private:
    const QWidget* m_chart;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

long countLines(const QString& path, const QByteArray& needle) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    long count = 0;
    while (!file.atEnd()) {
        if (file.readLine().contains(needle))
            ++count;
    }
    return count;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: monitor_bench [--modbus] [--speed K] [--hours H] "
                             "[--interval MS] [--span minute|hour|run]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir work;
    if (!work.isValid() || !QDir::setCurrent(work.path()))
        return 1;
    const QString simLog = work.filePath(QStringLiteral("sim.log"));
    const QString csv = work.filePath(QStringLiteral("bench.csv"));

    // psu-sim with a load that moves: a ramp between 20 and 2 ohms and back every 20 s.
    QProcess sim;
    sim.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("psu-sim")),
              {"--output-on", "--load-profile", "ramp", "--time-scale",
               QString::number(options.speed), "--log", simLog});
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "psu-sim did not start\n");
        return 1;
    }
    const QByteArray portLine = sim.readLine().trimmed();
    const QString port = QString::fromLatin1(portLine.mid(6));

    auto window = std::make_unique<MainWindow>();
    MainWindow& w = *window;
    w.show();
    w.terminalPage().choosePort(port);
    w.terminalPage().openClose();
    if (!w.link().isOpen()) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(port));
        return 1;
    }
    if (options.modbus)
        controlAs<QCheckBox>((&w.terminalPage()), 1016)->click();
    MonitorPage& page = w.monitorPage();
    w.tab()->setCurrentWidget(&page);
    FastClock clock(options.speed);
    page.setClock(clock, options.speed);
    page.findChild<QSpinBox*>()->setValue(options.intervalMs);
    page.chart()->setTimeSpan(options.span);

    const double realSeconds = options.hours * 3600.0 / options.speed;
    std::printf("monitor_bench: %s, a poll every %d ms at speed x%g: %g simulated hour(s) in "
                "%.0f s\n",
                options.modbus ? "Modbus" : "text commands", options.intervalMs, options.speed,
                options.hours, realSeconds);
    std::fflush(stdout);

    if (!page.startRecording(csv)) {
        std::fprintf(stderr, "cannot record to %s\n", qPrintable(csv));
        return 1;
    }
    // The start figures once the first readings are in and the window is painted.
    while (page.readings() < 10)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const long rssStart = statusKiB("VmRSS:");
    const Clock::time_point start = Clock::now();
    const double uiCpuStart = threadCpuSeconds();
    const double processCpuStart = processCpuSeconds();
    const std::uint64_t readingsStart = page.readings();

    PaintCounter paints(page.chart());
    for (QWidget* widget : w.findChildren<QWidget*>())
        widget->installEventFilter(&paints);
    ReplyProbe probe;
    probe.start(&w);
    std::vector<long> rssSamples;
    QTimer sample;
    sample.setInterval(static_cast<int>(600.0 / options.speed * 1000.0));
    QObject::connect(&sample, &QTimer::timeout, &w, [&] {
        rssSamples.push_back(statusKiB("VmRSS:"));
        // Heap in use tells growth that is kept from growth that is only not yet given back.
        const struct mallinfo2 heap = mallinfo2();
        std::printf("  %3zu0 min: %llu readings, %llu missed, RSS %.1f MiB, heap in use %.1f MiB, "
                    "series %zu B\n",
                    rssSamples.size(), static_cast<unsigned long long>(page.readings()),
                    static_cast<unsigned long long>(page.misses()), mib(rssSamples.back()),
                    static_cast<double>(heap.uordblks + heap.hblkhd) / 1048576.0,
                    page.series().memoryBytes());
        std::fflush(stdout);
    });
    sample.start();
    QTimer::singleShot(static_cast<int>(realSeconds * 1000.0), &w, [&] { app.quit(); });
    app.exec();
    sample.stop();
    probe.stop();

    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double uiCpu = threadCpuSeconds() - uiCpuStart;
    const double processCpu = processCpuSeconds() - processCpuStart;
    const std::uint64_t readingsRun = page.readings() - readingsStart;
    const long rssEnd = statusKiB("VmRSS:");
    const long rssPeak = statusKiB("VmHWM:");
    page.stop();
    page.stopRecording();
    const std::vector<double> waits = probe.waits();

    const long started = countLines(simLog, options.modbus ? QByteArray("RX 01 03 00 00 00 02")
                                                           : QByteArray("RX 56 4F 55 54"));
    const long fileRows = countLines(csv, QByteArray(",")) - 1;
    std::printf("polls: %ld started (psu-sim's log), %llu readings, %llu missed\n", started,
                static_cast<unsigned long long>(page.readings()),
                static_cast<unsigned long long>(page.misses()));
    std::printf("rows: %ld in the CSV file, %llu counted by the recorder\n", fileRows,
                static_cast<unsigned long long>(page.recordedRows()));
    const double perReadingMs = readingsRun > 0 ? uiCpu * 1000.0 / readingsRun : 0.0;
    std::printf("UI thread: busy %.1f %% (%.1f s CPU in %.1f s), %.3f ms per reading: %.2f %% "
                "at a real %g Hz\n",
                100.0 * uiCpu / wall, uiCpu, wall, perReadingMs,
                perReadingMs * (1000.0 / options.intervalMs) / 10.0, 1000.0 / options.intervalMs);
    std::printf("paints: the plot %.1f a second, other widgets %.1f a second\n",
                static_cast<double>(paints.chart) / wall,
                static_cast<double>(paints.others) / wall);
    std::printf("process: %.1f s CPU (%.1f %% of one core)\n", processCpu,
                100.0 * processCpu / wall);
    std::printf("UI reply time (%zu posted events): median %.2f ms, 99th %.2f ms, worst %.2f ms\n",
                waits.size(), percentile(waits, 0.5), percentile(waits, 0.99),
                percentile(waits, 1.0));
    std::printf("RSS: start %.1f MiB, end %.1f MiB, peak %.1f MiB; series %zu B (bound %zu B), "
                "%zu readings\n",
                mib(rssStart), mib(rssEnd), mib(rssPeak), page.series().memoryBytes(),
                ReadingSeries::memoryBound(), page.series().readingCount());
    window.reset();
    sim.terminate();
    sim.waitForFinished(5000);
    return 0;
}
